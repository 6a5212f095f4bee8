#!/bin/bash
# Builds the host-state fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#   tests/fuzz/run-state-fuzz.sh [seconds=60] [build folder=build/fuzz-state]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${2:-$root/build/fuzz-state}"
dpf="${DPF_DIR:-/usr/share/dpf}/distrho"
cxx="${CXX_FUZZ:-clang++}"
jobs="${FUZZ_JOBS:-4}"

mkdir -p "$out/obj" "$out/corpus" "$out/seeds" "$out/data"
flags=(-std=c++20 -O1 -g1 -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -I"$root/engine" -I"$root/tests" -isystem "$dpf" $(pkg-config --cflags sndfile) -w)

# The engine's sources, compiled once and again only when they change.
sources=()
for dir in dsp engine/io engine/jobs engine/params engine/records engine/store prep chain master suite builder engine; do
  for f in "$root/$dir"/*.cpp; do
    [ -e "$f" ] && sources+=("$f")
  done
done

compile() {
  local src="$1" obj="$2"
  if [ ! -e "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root" -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
}

objects=()
running=0
for src in "${sources[@]}" "$root/tests/fuzz/StateFuzz.cpp"; do
  obj="$out/obj/$(echo "${src#$root/}" | tr '/' '_').o"
  objects+=("$obj")
  compile "$src" "$obj" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

"$cxx" -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$out/state-fuzz" \
  $(pkg-config --libs sndfile) -lpthread -ldl

# Seeds from the engine's own texts, written by the target on request.
ORVA_FUZZ_SEED_DIR="$out/seeds" "$out/state-fuzz" -runs=0 "$out/seeds" >/dev/null 2>&1 || true

export ORVA_DATA_DIR="$out/data"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=0"
"$out/state-fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 "$out/corpus" "$out/seeds"
