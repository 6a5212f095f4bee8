#!/usr/bin/env bash
# Builds the libFuzzer target of the audio-file reader (tests/support/sanitize-build.sh) and runs
# it for a bounded time.
#   tests/fuzz/run-audio-fuzz.sh [seconds]     (default 60)
# ORVA_FUZZ_DIR names the work folder (default build/fuzz); crash inputs are left there.
# Exits non-zero when the fuzzer finds a crash, a leak, a hang or a broken promise of the reader.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
work=${ORVA_FUZZ_DIR:-$top/build/fuzz}
seeds=$work/seeds
corpus=$work/corpus

mkdir -p "$work"
rm -rf "$seeds" "$corpus"
mkdir -p "$seeds" "$corpus"

# The target and the reader's library come from the shared sanitizer build.
"$top/tests/support/sanitize-build.sh" orva_audio_fuzz
bin=${ORVA_SANITIZE_DIR:-$top/build/sanitize}/tests/orva_audio_fuzz

# Small seeds of every container the reader takes. The first byte of a fuzz input picks the
# extension (index into the target's list: 0 .wav, 1 .aiff, 2 .flac, 3 .mp3).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
seed() { # seed NAME EXTENSION-INDEX FILE
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$seeds/$1"
}
sox -D -n -r 8000 -c 1 -b 16 "$tmp/tone.wav" synth 0.02 sine 440
for spec in "u8:-e unsigned -b 8" "s24:-e signed -b 24" "s32:-e signed -b 32" "f32:-e floating-point -b 32" \
            "f64:-e floating-point -b 64" "rifx:-B -e signed -b 16" "ulaw:-e u-law" "adpcm:-e ms-adpcm"; do
  name=${spec%%:*}
  # shellcheck disable=SC2086
  sox -D "$tmp/tone.wav" ${spec#*:} -c 2 "$tmp/$name.wav"
  seed "$name" 0 "$tmp/$name.wav"
done
seed s16 0 "$tmp/tone.wav"
# Seconds of audio, so that the reader decodes it in ranges side by side.
sox -D -n -r 8000 -c 1 -e unsigned -b 8 "$tmp/long.wav" synth 5 sine 440 && seed long 0 "$tmp/long.wav"
sox -D "$tmp/tone.wav" "$tmp/t.w64" && seed w64 0 "$tmp/t.w64"
sox -D "$tmp/tone.wav" "$tmp/t.aiff" && seed aiff 1 "$tmp/t.aiff"
sox -D "$tmp/tone.wav" -b 24 "$tmp/t.aifc" && seed aifc 1 "$tmp/t.aifc"
sox -D "$tmp/tone.wav" "$tmp/t.flac" && seed flac 2 "$tmp/t.flac"
sox -D "$tmp/tone.wav" -c 2 -b 24 "$tmp/t2.flac" && seed flac24 2 "$tmp/t2.flac"
ffmpeg -nostdin -v error -i "$tmp/tone.wav" -rf64 always "$tmp/rf64.wav" && seed rf64 0 "$tmp/rf64.wav"
ffmpeg -nostdin -v error -i "$tmp/tone.wav" -f flac pipe:1 > "$tmp/nolen.flac" && seed flacnolen 2 "$tmp/nolen.flac"
ffmpeg -nostdin -v error -f lavfi -i sine=f=300:r=22050 -t 0.1 -c:a libmp3lame "$tmp/t.mp3" && seed mp3 3 "$tmp/t.mp3"
ffmpeg -nostdin -v error -f lavfi -i sine=f=300:r=22050 -t 0.1 -c:a libmp3lame -id3v2_version 0 -write_xing 0 \
  "$tmp/raw.mp3" && seed mp3raw 3 "$tmp/raw.mp3"

# Damaged files the decoding library once looped on, given to the target as .wav (AIFF ones as .aiff).
for f in "$top"/tests/data/damaged/*; do
  case "$f" in
    *.aiff | *.aifc) seed "damaged-$(basename "$f")" 1 "$f" ;;
    *) seed "damaged-$(basename "$f")" 0 "$f" ;;
  esac
done

# stderr of the target is closed (-close_fd_mask=2): the MP3 decoder library prints warnings for
# every damaged frame. libFuzzer and the sanitizers still report on their own descriptor.
ORVA_FUZZ_SCRATCH=${ORVA_FUZZ_SCRATCH:-} "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
  -max_len=65536 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/" "$corpus" "$seeds"
