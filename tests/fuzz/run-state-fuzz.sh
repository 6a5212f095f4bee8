#!/bin/bash
# Builds the host-state fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (tests/support/sanitize-build.sh), and runs it for a
# bounded time.
#   tests/fuzz/run-state-fuzz.sh [seconds=60] [work folder=build/fuzz-state]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${2:-$root/build/fuzz-state}"
# The target and the engine's libraries come from the shared sanitizer build.
"$root/tests/support/sanitize-build.sh" orva_state_fuzz
bin="${ORVA_SANITIZE_DIR:-$root/build/sanitize}/tests/orva_state_fuzz"
mkdir -p "$out/corpus" "$out/seeds" "$out/data"

# Seeds from the engine's own texts, written by the target on request.
ORVA_FUZZ_SEED_DIR="$out/seeds" "$bin" -runs=0 "$out/seeds" >/dev/null 2>&1 || true

export ORVA_DATA_DIR="$out/data"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=0"
"$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 "$out/corpus" "$out/seeds"
