#!/usr/bin/env bash
# Files reach the real program's window from other programs: drags from a small XDND
# source and a Ctrl+V of a file copied with xclip. The window must answer every drag,
# survive refused files and close cleanly with its drop proxy in place.
program=$1
close_tool=$2
xdnd_source=$(dirname "$close_tool")/orva_xdnd_source
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/file_intake
mkdir -p "$artifacts"
files=$(mktemp -d)
E2E_FILES=$files
trap 'e2e_cleanup; rm -rf "$E2E_FILES"' EXIT

e2e_start_x
e2e_start_jack

e2e_start_program "$program" "$artifacts"

mkdir -p "$files/Takes 2024"
printf 'RIFF' >"$files/Takes 2024/Été take.wav"
printf '%%PDF' >"$files/notes.pdf"
wav_uri="file://$(printf '%s' "$files/Takes 2024/Été take.wav" | od -An -tx1 -v | tr -d ' \n' |
  sed -e 's/\(..\)/%\1/g' -e 's|%2f|/|g')"
pdf_uri="file://$files/notes.pdf"

expect_drag() {
  local want=$1; shift
  set +e; out=$("$xdnd_source" "$window" "$@"); got=$?; set -e
  echo "drag $*: $out (exit $got)"
  if [ "$got" != "$want" ]; then echo "FAIL: drag answered $got, expected $want"; exit 1; fi
}
expect_drag 0 "$pdf_uri"
expect_drag 0 "https://example.com/take.wav"
expect_drag 2 "just words" --type text/plain

# None of those reached the job (a PDF, a remote address, plain words), so what the pill
# shows next is the paste's answer. The audio-file drags come after the paste: a dropped
# take is loaded at once and would answer in the pill first.
if ! seen=$(e2e_wait_pill neutral 20); then
  echo "FAIL: the pill does not read NO FILE before the paste (pill:$seen)"; exit 1
fi
printf '%s\r\n' "$wav_uri" | xclip -selection clipboard -t text/uri-list -i
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+v
# The pasted file is no audio: the job takes it, fails to read it and says so in the pill
# (CAN'T PREPARE), and the program lives on.
if ! seen=$(e2e_wait_pill red 600); then
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended after the paste"; cat "$artifacts/stderr.txt"; exit 1
  fi
  echo "FAIL: the pasted file was not refused in the status pill (pill:$seen)"; exit 1
fi
echo "status after the paste:$seen"
expect_drag 0 "$wav_uri"
expect_drag 0 "$wav_uri" --leave
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the program ended after the paste"; cat "$artifacts/stderr.txt"; exit 1
fi
import -window "$window" "$artifacts/window.png" 2>/dev/null || true

e2e_close_and_expect_clean_exit "$window" "$pid" "$artifacts/stderr.txt"
echo "PASS: drags answered, refused files survived, the pasted file refused in the pill, clean exit"
