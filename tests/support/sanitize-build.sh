#!/usr/bin/env bash
# Configures and builds targets of the clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that the unit tests under the sanitizers and both fuzzers
# share: the libraries compile once, with libFuzzer's coverage counters, for all three
# (-DORVA_FUZZ=ON). clang at -O1 with line tables only (-g1) builds in a third of the
# time of GCC with full debug information, and reports still name file and line;
# assertions stay on (Debug). clang also checks the lock discipline as it compiles.
#   tests/support/sanitize-build.sh TARGET...
# ORVA_SANITIZE_DIR names the build folder (default build/sanitize), ORVA_SANITIZE_JOBS
# the compile jobs (default: one per processor). ORVA_SANITIZE_BUILT=1 says the caller
# has built every target already, so that scripts run side by side leave the build
# folder alone.
set -euo pipefail
if [ "${ORVA_SANITIZE_BUILT:-}" = 1 ]; then
  exit 0
fi
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${ORVA_SANITIZE_DIR:-$top/build/sanitize}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" \
  -DORVA_SANITIZE=address -DORVA_FUZZ=ON -DORVA_PROGRAM=OFF -DORVA_BENCH=OFF >/dev/null
cmake --build "$build" -j"${ORVA_SANITIZE_JOBS:-$(nproc)}" --target "$@"
