#!/usr/bin/env bash
# The real program at every window-size step (clicking the wordmark: M, L, XL, S) and
# at the framework's scale factors 1 and 2, under Xvfb with a dummy JACK server:
# window sizes, pictures saved as artefacts, and pixel checks of the page at known
# places (background, a card's body, the wordmark box, the status pill).
program=$1
close_tool=$2
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/window-sizes
mkdir -p "$artifacts"

e2e_start_x 2800x2100x24
e2e_start_jack
data=$(mktemp -d)
E2E_CLEAN_DIRS=("$data")
trap 'e2e_cleanup; rm -rf "${E2E_CLEAN_DIRS[@]}"' EXIT

title="Ostrevane: ORVA Daza"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Prints "r g b" of a pixel of a picture.
pixel() {
  convert "$1" -format "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
}

# expect_pixel PICTURE X Y R G B TOLERANCE WHAT
expect_pixel() {
  local got r g b
  got=$(pixel "$1" "$2" "$3")
  read -r r g b <<<"$got"
  if (( r - $4 > $7 || $4 - r > $7 || g - $5 > $7 || $5 - g > $7 || b - $6 > $7 || $6 - b > $7 )); then
    fail "$8 at ($2, $3) in $(basename "$1"): ($got), wanted ($4 $5 $6)"
  fi
}

# Logical pixels to window pixels at a UI scale.
at() { awk -v v="$1" -v s="$2" 'BEGIN { printf "%d", v * s + 0.5 }'; }

for factor in 1 2; do
  DPF_SCALE_FACTOR=$factor ORVA_FRAME_STEP=0.05 ORVA_DATA_DIR="$data" \
    "$program" >"$artifacts/stdout-$factor.txt" 2>"$artifacts/stderr-$factor.txt" &
  pid=$!
  E2E_PIDS+=($pid)
  if ! window=$(e2e_wait_window "$title"); then
    fail "no window at scale factor $factor"; cat "$artifacts/stderr-$factor.txt"; continue
  fi
  sleep 1

  # The program opens at M; each left click on the wordmark takes the next step.
  for step in M L XL S; do
    case $step in S) k=0.85 ;; M) k=1.0 ;; L) k=1.2 ;; XL) k=1.4 ;; esac
    s=$(awk -v f="$factor" -v k="$k" 'BEGIN { print f * k }')
    want_w=$(at 960 "$s"); want_h=$(at 724 "$s")
    xdotool windowmove "$window" 0 0
    # A loaded machine takes its time over a resize: wait for it, then for a frame.
    for _ in $(seq 1 80); do
      geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
      [ "$geometry" = "${want_w}x${want_h}" ] && break
      sleep 0.1
    done
    sleep 0.5
    if [ "$geometry" != "${want_w}x${want_h}" ]; then
      fail "scale factor $factor, step $step: window $geometry, wanted ${want_w}x${want_h}"
    fi
    picture="$artifacts/scale$factor-$step.png"
    import -window "$window" "$picture" 2>/dev/null || fail "no picture of $step at $factor"
    if [ -f "$picture" ]; then
      expect_pixel "$picture" "$(at 334 "$s")" "$(at 150 "$s")" 12 11 11 2 "background between the first cards"
      expect_pixel "$picture" "$(at 304 "$s")" "$(at 204 "$s")" 22 21 20 3 "body of the LOAD card"
      expect_pixel "$picture" "$(at 20 "$s")" "$(at 28 "$s")" 0 0 0 3 "inside the wordmark box"
      expect_pixel "$picture" "$(at 937 "$s")" "$(at 31 "$s")" 49 47 46 3 "the NO FILE pill"
    fi
    # The next step's size. A huge window on a slow software renderer may still be rebuilding
    # its fonts when the click comes; a click that was not taken is given once more.
    case $step in M) k=1.2 ;; L) k=1.4 ;; XL) k=0.85 ;; S) k=1.0 ;; esac
    next=$(awk -v f="$factor" -v k="$k" 'BEGIN { print f * k }')
    next_size="$(at 960 "$next")x$(at 724 "$next")"
    for attempt in 1 2; do
      xdotool mousemove --window "$window" "$(at 40 "$s")" "$(at 28 "$s")" mousedown 1 sleep 0.15 mouseup 1
      xdotool mousemove --window "$window" 5 "$(at 400 "$s")"
      for _ in $(seq 1 40); do
        geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
        [ "$geometry" = "$next_size" ] && break
        sleep 0.1
      done
      [ "$geometry" = "$next_size" ] && break
      echo "NOTE: the click on the wordmark at step $step, scale factor $factor, was not taken (attempt $attempt)"
    done
  done

  "$close_tool" "$window"
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "the program did not exit at scale factor $factor"; fi
  wait "$pid" 2>/dev/null || true
done

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed; pictures in $artifacts"; exit 1
fi
echo "PASS: every size step at scale factors 1 and 2; pictures in $artifacts"
