#!/usr/bin/env bash
# Runs a GoogleTest binary's tests in several processes side by side, each a share of
# them (GoogleTest's sharding), so that every processor works and each test binary
# starts only a few times instead of once per test: under the sanitizers a start costs
# about half a CPU-second. Each share's log is printed whole if it fails; any failing
# share fails the run.
#   tests/support/run-shares.sh BINARY [gtest filter]
# ORVA_SHARES sets the number of shares (default: one per processor); ORVA_SHARE_TIMEOUT
# the seconds a share may take before it counts as hung (default 1800).
set -uo pipefail
binary=$1
filter=${2:-*}
shares=${ORVA_SHARES:-$(nproc)}
limit=${ORVA_SHARE_TIMEOUT:-1800}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < shares; i++)); do
  GTEST_TOTAL_SHARDS=$shares GTEST_SHARD_INDEX=$i \
    timeout "$limit" "$binary" --gtest_filter="$filter" --gtest_brief=1 >"$logs/$i" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shares; i++)); do
  if wait "${pids[$i]}"; then
    echo "$(basename "$binary"): share $((i + 1)) of $shares: $(grep -E '^\[  PASSED  \]' "$logs/$i" || echo 'no tests')"
  else
    echo "$(basename "$binary"): share $((i + 1)) of $shares FAILED; its log:"
    cat "$logs/$i"
    status=1
  fi
done
exit "$status"
