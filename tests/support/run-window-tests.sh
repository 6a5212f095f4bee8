#!/usr/bin/env bash
# Runs a test program that drives the real window on a private X server. Its pointer
# and keys come from xdotool and its pictures from the server; on a loaded machine they
# now and then arrive later than a test waits for them. So a test that fails is run once
# more, on a fresh server, and the run fails only when it fails again. Both runs print
# only what failed, so a log cut to its ends still shows which test and why.
#   run-window-tests.sh PROGRAM [gtest arguments...]
set -uo pipefail
program=$1
shift
log=$(mktemp)
settings=$(mktemp -d)
trap 'rm -rf "$log" "$settings"' EXIT

# Each run of the program on a fresh server, with a settings folder of its own that
# starts empty: a run stopped part-way (or a failed test that changed the theme) must
# not leave the next run a setting it does not expect.
run() {
  local folder
  folder=$(mktemp -d -p "$settings")
  ORVA_DATA_DIR=$folder bash "$(dirname "${BASH_SOURCE[0]}")/with-x-server.sh" "$program" --gtest_brief=1 "$@"
}

run "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && exit 0

# gtest names each failed test as "[  FAILED  ] Suite.Name (12 ms)" when it ends (the
# brief output has no closing list), with ", where ..." after a parameterised one. A
# run that did not reach its closing count ("[==========] 95 tests ... ran.") crashed,
# and then the whole program runs again.
mapfile -t failed < <(sed -En 's/^\[  FAILED  \] ([A-Za-z0-9_/]+\.[A-Za-z0-9_/]+)( \([0-9]+ ms\)|, where .*)?$/\1/p' "$log" | sort -u)
if grep -qE '^\[==========\] [0-9]+ tests? from .* ran\.' "$log" && [ "${#failed[@]}" -gt 0 ]; then
    filter=$(IFS=:; echo "${failed[*]}")
    echo "== failed once (exit $status): ${failed[*]}; running them again"
    run "$@" --gtest_filter="$filter"
else
    echo "== ended without naming a failed test (exit $status); running the whole program again"
    run "$@"
fi
