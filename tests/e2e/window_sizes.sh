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

# Prints "r g b" for each point (X Y ...) of a picture, a line each, reading the
# picture once: a picture of the largest window takes most of a second to decode.
pixels() {
  local picture=$1 format=""
  shift
  while [ $# -ge 2 ]; do
    format+="%[fx:round(255*p{$1,$2}.r)] %[fx:round(255*p{$1,$2}.g)] %[fx:round(255*p{$1,$2}.b)]\n"
    shift 2
  done
  convert "$picture" -format "$format" info:
}

# expect_rgb PICTURE X Y GOT WANTED TOLERANCE WHAT, with GOT and WANTED as "r g b".
expect_rgb() {
  local r g b wr wg wb
  read -r r g b <<<"$4"
  read -r wr wg wb <<<"$5"
  if (( r - wr > $6 || wr - r > $6 || g - wg > $6 || wg - g > $6 || b - wb > $6 || wb - b > $6 )); then
    fail "$7 at ($2, $3) in $(basename "$1"): ($4), wanted ($5)"
  fi
}

# Logical pixels to window pixels at a UI scale.
at() { awk -v v="$1" -v s="$2" 'BEGIN { printf "%d", v * s + 0.5 }'; }

emblem=$(dirname "$0")/../../resources/emblem.png

# Places in the emblem picture's own pixels from its middle, with the tolerance of each:
# the window shows the picture's colour there mixed over the header band.
emblem_places=(
  "the-wave-where-it-crosses-its-axis 0 0 4"
  "the-ring -176 0 4"
  "the-dark-disc-outside-the-ring 0 -220 2"
  "inside-the-ring 0 100 2"
  "outside-the-disc -230 -230 2"
)
# The committed picture's colour and opacity at each place, read once.
emblem_format=""
for place in "${emblem_places[@]}"; do
  read -r _ dx dy _ <<<"$place"
  x=$((256 + dx)) y=$((256 + dy))
  emblem_format+="%[fx:round(255*p{$x,$y}.r)] %[fx:round(255*p{$x,$y}.g)] %[fx:round(255*p{$x,$y}.b)] %[fx:p{$x,$y}.a]\n"
done
mapfile -t emblem_colours < <(convert "$emblem" -format "$emblem_format" info:)

# The checks of one picture at a UI scale: the page at known places (background, a
# card's body, the wordmark box, the status pill), then the emblem in the header: found
# by its amber ring in the band left of the status pill, and held to the committed
# picture. The header draws it 60 logical pixels wide at 140/255 opacity over the header
# band, unturned while the job is idle.
# check_picture PICTURE SCALE
check_picture() {
  local picture=$1 s=$2 x0 box w h bx by
  local -a page
  local where=(334 150 304 204 20 28 937 31) points=() i
  for i in "${where[@]}"; do points+=("$(at "$i" "$s")"); done
  x0=$(at 600 "$s")
  # The four page pixels, then the emblem's box, from one reading of the picture.
  mapfile -t page < <(convert "$picture" -format "$(
      for ((i = 0; i < 8; i += 2)); do
        printf '%%[fx:round(255*p{%s,%s}.r)] %%[fx:round(255*p{%s,%s}.g)] %%[fx:round(255*p{%s,%s}.b)]\\n' \
          "${points[i]}" "${points[i+1]}" "${points[i]}" "${points[i+1]}" "${points[i]}" "${points[i+1]}"
      done)" -write info:- \
    -crop "$(at 300 "$s")x$(at 62 "$s")+$x0+0" +repage -fx "(r > 0.35 && r - b > 0.2) ? 1 : 0" -format "%@\n" info:-)
  expect_rgb "$picture" "${points[0]}" "${points[1]}" "${page[0]}" "12 11 11" 2 "background between the first cards"
  expect_rgb "$picture" "${points[2]}" "${points[3]}" "${page[1]}" "22 21 20" 3 "body of the LOAD card"
  expect_rgb "$picture" "${points[4]}" "${points[5]}" "${page[2]}" "0 0 0" 3 "inside the wordmark box"
  expect_rgb "$picture" "${points[6]}" "${points[7]}" "${page[3]}" "49 47 46" 3 "the NO FILE pill"

  box=${page[4]:-}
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
  # Each place, and beside the emblem at the same height (the header band under it).
  local -a spots seen
  local what dx dy tolerance
  for place in "${emblem_places[@]}"; do
    read -r _ dx dy _ <<<"$place"
    spots+=($(awk -v cx="$cx" -v cy="$cy" -v dx="$dx" -v dy="$dy" -v s="$s" 'BEGIN {
      py = int(cy + dy * 60 * s / 512)
      printf "%d %d %d %d", cx + dx * 60 * s / 512, py, cx - 36 * s, py }'))
  done
  mapfile -t seen < <(pixels "$picture" "${spots[@]}")
  for i in "${!emblem_places[@]}"; do
    read -r what _ _ tolerance <<<"${emblem_places[i]}"
    local r g b
    read -r r g b <<<"$(awk -v e="${emblem_colours[i]}" -v band="${seen[2 * i + 1]}" 'BEGIN {
      split(e, c, " "); split(band, d, " "); k = c[4] * 140 / 255
      printf "%d %d %d", d[1] + (c[1] - d[1]) * k + 0.5, d[2] + (c[2] - d[2]) * k + 0.5, d[3] + (c[3] - d[3]) * k + 0.5 }')"
    expect_rgb "$picture" "${spots[4 * i]}" "${spots[4 * i + 1]}" "${seen[2 * i]}" "$r $g $b" "$tolerance" \
      "emblem: ${what//-/ }"
  done
}

for factor in 1 2; do
  DPF_SCALE_FACTOR=$factor ORVA_FRAME_STEP=0.05 ORVA_DATA_DIR="$data" \
    "$program" >"$artifacts/stdout-$factor.txt" 2>"$artifacts/stderr-$factor.txt" &
  pid=$!
  E2E_PIDS+=($pid)
  if ! window=$(e2e_wait_window "$title"); then
    fail "no window at scale factor $factor"; cat "$artifacts/stderr-$factor.txt"; continue
  fi

  # The program opens at M; each left click on the wordmark takes the next step.
  for step in M L XL S; do
    case $step in S) k=0.85 ;; M) k=1.0 ;; L) k=1.2 ;; XL) k=1.4 ;; esac
    s=$(awk -v f="$factor" -v k="$k" 'BEGIN { print f * k }')
    want_w=$(at 960 "$s"); want_h=$(at 724 "$s")
    xdotool windowmove "$window" 0 0
    # A loaded machine takes its time over a resize: wait for it, then for a frame.
    for _ in $(seq 1 600); do
      geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
      [ "$geometry" = "${want_w}x${want_h}" ] && break
      sleep 0.1
    done
    if [ "$geometry" != "${want_w}x${want_h}" ]; then
      fail "scale factor $factor, step $step: window $geometry, wanted ${want_w}x${want_h}"
    fi
    # The first frame at a new size (with the fonts built again) can take a while on a
    # loaded machine; until it is shown, the grown part of the window is black. Only the
    # corner is read until then, and the whole picture once.
    picture="$artifacts/scale$factor-$step.png"
    rm -f "$picture"
    for _ in $(seq 1 600); do
      corner=$(import -window "$window" -crop "1x1+$((want_w - 3))+$((want_h - 3))" -depth 8 txt:- 2>/dev/null |
        awk 'NR == 2 { print $2 }')
      [ -n "$corner" ] && [ "$corner" != "(0,0,0)" ] && break
      sleep 0.1
    done
    if import -window "$window" "$picture" 2>/dev/null; then
      check_picture "$picture" "$s"
    else
      fail "no picture of $step at $factor"
    fi
    # One click on the wordmark, and the pointer moves on at once: a slow frame may see
    # the press, the release and the move together, and must still take the click.
    xdotool mousemove --window "$window" "$(at 40 "$s")" "$(at 28 "$s")" mousedown 1 sleep 0.15 mouseup 1
    xdotool mousemove --window "$window" 5 "$(at 400 "$s")"
  done

  "$close_tool" "$window"
  # The exit ends the wait; the bound only tells a hang from a busy machine.
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "the program did not exit at scale factor $factor"; fi
  wait "$pid" 2>/dev/null || true
done

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed; pictures in $artifacts"; exit 1
fi
echo "PASS: every size step at scale factors 1 and 2; pictures in $artifacts"
