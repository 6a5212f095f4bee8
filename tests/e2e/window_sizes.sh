#!/usr/bin/env bash
# The real program at every window-size step (clicking the wordmark: M, L, XL, S) and
# at the framework's scale factors 1 and 2, under Xvfb with a dummy JACK server:
# window sizes, one click per step, pictures saved as artefacts, and pixel checks of
# the page at known places (background, a card's body, the wordmark box, the status
# pill) and of the emblem against the committed picture.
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

emblem=$(dirname "$0")/../../resources/emblem.png

# The emblem in the header: found by its amber ring in the band left of the status
# pill, then held to the committed picture. The header draws it 60 logical pixels wide
# at 140/255 opacity over the header band, unturned while the job is idle.
# check_emblem PICTURE SCALE
check_emblem() {
  local picture=$1 s=$2 x0 box w h bx by
  x0=$(at 600 "$s")
  box=$(convert "$picture" -crop "$(at 300 "$s")x$(at 62 "$s")+$x0+0" +repage \
          -fx "(r > 0.35 && r - b > 0.2) ? 1 : 0" -format "%@" info:)
  if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
    fail "no emblem in the header of $(basename "$picture")"; return
  fi
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} bx=${BASH_REMATCH[3]} by=${BASH_REMATCH[4]}
  # The ring's outer edge is 191 of the picture's 512 pixels from its middle.
  local ring
  ring=$(awk -v s="$s" 'BEGIN { printf "%.1f", 2 * 191 / 512 * 60 * s }')
  if awk -v w="$w" -v h="$h" -v d="$ring" 'BEGIN { exit !(w - d > 2 || d - w > 2 || h - d > 2 || d - h > 2) }'; then
    fail "emblem ring ${w}x${h} in $(basename "$picture"), wanted $ring across"
  fi
  local cx cy
  cx=$(awk -v x="$x0" -v b="$bx" -v w="$w" 'BEGIN { printf "%.2f", x + b + w / 2 }')
  cy=$(awk -v b="$by" -v h="$h" 'BEGIN { printf "%.2f", b + h / 2 }')
  if awk -v c="$cy" -v s="$s" 'BEGIN { d = c - 31 * s; exit !(d > 1.5 || d < -1.5) }'; then
    fail "emblem centred at height $cy in $(basename "$picture"), wanted $(at 31 "$s")"
  fi
  # Places in the picture's own pixels from its middle: the window shows the picture's
  # colour there mixed over the header band (read beside the emblem at the same height).
  local what dx dy tolerance px py er eg eb ea br bg bb r g b
  while read -r what dx dy tolerance; do
    px=$(awk -v c="$cx" -v d="$dx" -v s="$s" 'BEGIN { printf "%d", c + d * 60 * s / 512 }')
    py=$(awk -v c="$cy" -v d="$dy" -v s="$s" 'BEGIN { printf "%d", c + d * 60 * s / 512 }')
    read -r er eg eb <<<"$(pixel "$emblem" $((256 + dx)) $((256 + dy)))"
    ea=$(convert "$emblem" -format "%[fx:p{$((256 + dx)),$((256 + dy))}.a]" info:)
    read -r br bg bb <<<"$(pixel "$picture" "$(awk -v c="$cx" -v s="$s" 'BEGIN { printf "%d", c - 36 * s }')" "$py")"
    read -r r g b <<<"$(awk -v a="$ea" -v er="$er" -v eg="$eg" -v eb="$eb" -v br="$br" -v bg="$bg" -v bb="$bb" 'BEGIN {
      k = a * 140 / 255; printf "%d %d %d", br + (er - br) * k + 0.5, bg + (eg - bg) * k + 0.5, bb + (eb - bb) * k + 0.5 }')"
    expect_pixel "$picture" "$px" "$py" "$r" "$g" "$b" "$tolerance" "emblem: ${what//-/ }"
  done <<'PLACES'
the-wave-where-it-crosses-its-axis 0 0 4
the-ring -176 0 4
the-dark-disc-outside-the-ring 0 -220 2
inside-the-ring 0 100 2
outside-the-disc -230 -230 2
PLACES
}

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
    if [ "$geometry" != "${want_w}x${want_h}" ]; then
      fail "scale factor $factor, step $step: window $geometry, wanted ${want_w}x${want_h}"
    fi
    # The first frame at a new size (with the fonts built again) can take a while on a
    # loaded machine; until it is shown, the grown part of the window is black.
    picture="$artifacts/scale$factor-$step.png"
    for _ in $(seq 1 40); do
      sleep 0.25
      import -window "$window" "$picture" 2>/dev/null || continue
      [ "$(pixel "$picture" $((want_w - 3)) $((want_h - 3)))" != "0 0 0" ] && break
    done
    [ -f "$picture" ] || fail "no picture of $step at $factor"
    if [ -f "$picture" ]; then
      expect_pixel "$picture" "$(at 334 "$s")" "$(at 150 "$s")" 12 11 11 2 "background between the first cards"
      expect_pixel "$picture" "$(at 304 "$s")" "$(at 204 "$s")" 22 21 20 3 "body of the LOAD card"
      expect_pixel "$picture" "$(at 20 "$s")" "$(at 28 "$s")" 0 0 0 3 "inside the wordmark box"
      expect_pixel "$picture" "$(at 937 "$s")" "$(at 31 "$s")" 49 47 46 3 "the NO FILE pill"
      check_emblem "$picture" "$s"
    fi
    # One click on the wordmark, and the pointer moves on at once: a slow frame may see
    # the press, the release and the move together, and must still take the click.
    xdotool mousemove --window "$window" "$(at 40 "$s")" "$(at 28 "$s")" mousedown 1 sleep 0.15 mouseup 1
    xdotool mousemove --window "$window" 5 "$(at 400 "$s")"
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
