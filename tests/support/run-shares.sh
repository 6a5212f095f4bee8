#!/usr/bin/env bash
# Runs a GoogleTest binary's tests in several processes side by side, so that every
# processor works and the binary starts only a few dozen times instead of once per
# test: under the sanitizers a start costs up to half a CPU-second.
# The tests are cut into runs that wait in one queue, and each processor takes the next
# run as soon as its last one ends. The tests named in ORVA_SHARE_FIRST (full names,
# colon-separated) start first, each in a run of its own: a long test that started last
# would keep one processor busy while the others stand idle. Each failing run's log is
# printed whole; any failing run fails the whole.
#   tests/support/run-shares.sh BINARY [gtest filter]
# ORVA_SHARES sets the number of processes at a time (default: one per processor);
# ORVA_SHARE_TIMEOUT the seconds a run may take before it counts as hung (default 1800).
set -uo pipefail
binary=$1
filter=${2:-*}
shares=${ORVA_SHARES:-$(nproc)}
limit=${ORVA_SHARE_TIMEOUT:-1800}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Every test the filter takes and GoogleTest runs, by its full name (a parameterised
# test's name is followed by a comment, which is left off; a disabled test is listed
# but never runs).
mapfile -t tests < <("$binary" --gtest_filter="$filter" --gtest_list_tests |
  awk '/^[^ ]/ { suite = $1 } /^  [^ ]/ { if (suite !~ /^DISABLED_/ && $1 !~ /^DISABLED_/) print suite $1 }')
if [ ${#tests[@]} -eq 0 ]; then
  echo "$(basename "$binary"): no test matches $filter" >&2
  exit 1
fi

# The queue: the first tests alone, then the rest in four runs per process, in the
# binary's order.
declare -A listed=() taken=()
for t in "${tests[@]}"; do
  listed[$t]=1
done
runs=()
IFS=: read -r -a first <<<"${ORVA_SHARE_FIRST:-}"
for t in "${first[@]}"; do
  if [ -n "${listed[$t]:-}" ] && [ -z "${taken[$t]:-}" ]; then
    runs+=("$t")
    taken[$t]=1
  fi
done
rest=()
for t in "${tests[@]}"; do
  [ -z "${taken[$t]:-}" ] && rest+=("$t")
done
chunks=$((shares * 4))
per=$(( (${#rest[@]} + chunks - 1) / chunks ))
for ((i = 0; i < ${#rest[@]}; i += per)); do
  runs+=("$(IFS=:; echo "${rest[*]:i:per}")")
done
printf '%s\n' "${runs[@]}" >"$logs/queue"

# One run: its log and its exit status, by its place in the queue.
run_one() {
  local index=$1 tests=$2
  timeout "$limit" "$binary" --gtest_filter="$tests" --gtest_brief=1 >"$logs/$index" 2>&1
  echo $? >"$logs/$index.status"
}
export -f run_one
export binary limit logs
awk '{ print NR - 1 "\t" $0 }' "$logs/queue" |
  xargs -P "$shares" -d '\n' -n 1 bash -c 'IFS=$'"'"'\t'"'"' read -r index tests <<<"$1"; run_one "$index" "$tests"' _

status=0
for ((i = 0; i < ${#runs[@]}; i++)); do
  if [ "$(cat "$logs/$i.status" 2>/dev/null)" != 0 ]; then
    echo "$(basename "$binary"): run $((i + 1)) of ${#runs[@]} FAILED (exit $(cat "$logs/$i.status" 2>/dev/null || echo none)); its log:"
    cat "$logs/$i"
    status=1
  fi
done
# Every test must have run to its end: passed, or skipped for a reason it gives.
count() { cat "$logs"/[0-9]* | grep -hE "^\[  $1  \] [0-9]+ test" | awk '{ s += $4 } END { print s + 0 }'; }
passed=$(count PASSED)
skipped=$(count SKIPPED)
echo "$(basename "$binary"): ${#tests[@]} tests in ${#runs[@]} runs, $shares at a time: $passed passed, $skipped skipped"
[ $((passed + skipped)) -eq "${#tests[@]}" ] || status=1
exit "$status"
