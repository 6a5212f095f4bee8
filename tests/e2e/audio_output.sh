#!/usr/bin/env bash
# The real program's audio outputs under a dummy JACK server: with nothing playing they
# carry exact silence, also after a take has been pasted into the window and prepared.
program=$1
close_tool=$2
capture=$(dirname "$close_tool")/orva_jack_capture
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/audio_output
mkdir -p "$artifacts"
files=$(mktemp -d)
E2E_FILES=$files
trap 'e2e_cleanup; rm -rf "$E2E_FILES"' EXIT

e2e_start_x
e2e_start_jack

e2e_start_program "$program" "$artifacts"
e2e_wait_outputs || exit 1

# Records one second of both outputs and requires every sample to be zero.
expect_silence() {
  local what=$1 out
  if ! out=$("$capture" "ORVA Daza:out_left" "ORVA Daza:out_right" 48000 "$artifacts/$what.f32" 4800); then
    echo "FAIL: recording the outputs ($what): $out"; exit 1
  fi
  echo "$what: $out"
  case "$out" in
    *"frames=48000 "*"peak=0") ;;
    *) echo "FAIL: the outputs are not silent ($what)"; exit 1 ;;
  esac
}
expect_silence idle

# A take reaches the DAZA job through a paste; nothing plays until asked to.
sox -n -r 48000 -b 16 -c 1 "$files/take.wav" synth 6 sine 220 vol 0.3
printf 'file://%s\r\n' "$files/take.wav" | xclip -selection clipboard -t text/uri-list -i
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+v
# The take is loaded and prepared once the pill reads PREPARED.
if ! seen=$(e2e_wait_pill green 600); then
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended after the paste"; cat "$artifacts/stderr.txt"; exit 1
  fi
  echo "FAIL: the pasted take was never PREPARED (pill:$seen)"; exit 1
fi
echo "status after the paste:$seen"
expect_silence loaded

e2e_close_and_expect_clean_exit "$window" "$pid" "$artifacts/stderr.txt"
echo "PASS: silent outputs, idle and with a take loaded; clean exit"
