#!/usr/bin/env bash
# The theme chosen in the header's popup is written to settings.txt in the data
# folder at once and comes back when the program starts again.
program=$1
close_tool=$2
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/theme-restart
mkdir -p "$artifacts"

e2e_start_x
e2e_start_jack
data=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$data"' EXIT

title="Ostrevane: ORVA Daza"

pixel() {
  convert "$1" -format "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
}

# run_program NAME: starts the program, leaves its pid in $pid and window in $window.
run_program() {
  ORVA_DATA_DIR="$data" ORVA_FRAME_STEP=0.05 "$program" >"$artifacts/stdout-$1.txt" 2>"$artifacts/stderr-$1.txt" &
  pid=$!
  E2E_PIDS+=($pid)
  if ! window=$(e2e_wait_window "$title"); then
    echo "FAIL: no window ($1)"; cat "$artifacts/stderr-$1.txt"; exit 1
  fi
  xdotool windowmove --sync "$window" 0 0
  # The window is mapped before its first frame is drawn.
  for _ in $(seq 1 600); do
    [ "$(window_pixel 334 150)" != "0 0 0" ] && return 0
    sleep 0.1
  done
  echo "FAIL: no frame drawn ($1)"; exit 1
}

# The colour at one place of the window as it is now, "r g b".
window_pixel() {
  import -window "$window" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    awk 'NR == 2 { print $2 }' | tr -d '()' | tr ',' ' '
}

close_program() {
  "$close_tool" "$window"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program did not exit"; exit 1; fi
  wait "$pid" 2>/dev/null || true
}

click() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
}

run_program first
import -window "$window" "$artifacts/first-dark.png"
dark=$(pixel "$artifacts/first-dark.png" 334 150)
if [ "$dark" != "12 11 11" ]; then echo "FAIL: the first run is not DARK: $dark"; exit 1; fi

# The theme button, then LIGHT in its popup once the popup is there (the place of LIGHT
# no longer shows the page).
below=$(window_pixel 895 91)
click 843 32
for _ in $(seq 1 600); do [ "$(window_pixel 895 91)" != "$below" ] && break; sleep 0.1; done
click 895 91
# Written at once: the file is there before the window is pictured.
for _ in $(seq 1 600); do grep -qx "colortheme=light" "$data/settings.txt" 2>/dev/null && break; sleep 0.1; done
import -window "$window" "$artifacts/first-light.png"
if ! grep -qx "colortheme=light" "$data/settings.txt" 2>/dev/null; then
  echo "FAIL: settings.txt does not hold the LIGHT theme:"; cat "$data/settings.txt" 2>/dev/null; exit 1
fi
close_program

run_program second
import -window "$window" "$artifacts/second.png"
light=$(pixel "$artifacts/second.png" 334 150)
close_program
read -r r g b <<<"$light"
if (( r < 186 || r > 196 || g < 189 || g > 199 || b < 193 || b > 203 )); then
  echo "FAIL: the second run is not LIGHT at softness 60: ($light), wanted about (191 194 198)"; exit 1
fi
echo "PASS: LIGHT chosen, saved and restored; pictures in $artifacts"
