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
# band, unturned while the job is idle. The arithmetic is done a picture at a time, as
# starting a program takes a while on a loaded machine.
# check_picture PICTURE SCALE
check_picture() {
  local picture=$1 s=$2 box w h bx by i
  local -a at page spots seen wanted
  # The page's places in window pixels, then the band searched for the emblem (left
  # edge, width and height).
  at=($(awk -v s="$s" 'BEGIN { n = split("334 150 304 204 20 28 937 31 600 300 62", v, " ")
    for (i = 1; i <= n; i++) printf "%d ", v[i] * s + 0.5 }'))
  # The four page pixels, then the emblem's box, from one reading of the picture.
  mapfile -t page < <(convert "$picture" -format "$(
      for ((i = 0; i < 8; i += 2)); do
        printf '%%[fx:round(255*p{%s,%s}.r)] %%[fx:round(255*p{%s,%s}.g)] %%[fx:round(255*p{%s,%s}.b)]\\n' \
          "${at[i]}" "${at[i+1]}" "${at[i]}" "${at[i+1]}" "${at[i]}" "${at[i+1]}"
      done)" -write info:- \
    -crop "${at[9]}x${at[10]}+${at[8]}+0" +repage -fx "(r > 0.35 && r - b > 0.2) ? 1 : 0" -format "%@\n" info:-)
  expect_rgb "$picture" "${at[0]}" "${at[1]}" "${page[0]}" "12 11 11" 2 "background between the first cards"
  expect_rgb "$picture" "${at[2]}" "${at[3]}" "${page[1]}" "22 21 20" 3 "body of the LOAD card"
  expect_rgb "$picture" "${at[4]}" "${at[5]}" "${page[2]}" "0 0 0" 3 "inside the wordmark box"
  expect_rgb "$picture" "${at[6]}" "${at[7]}" "${page[3]}" "49 47 46" 3 "the NO FILE pill"

  box=${page[4]:-}
  if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
    fail "no emblem in the header of $(basename "$picture")"; return
  fi
  w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} bx=${BASH_REMATCH[3]} by=${BASH_REMATCH[4]}
  # The box's size against the ring's (its outer edge is 191 of the picture's 512
  # pixels from its middle), its middle's height, then each place and beside the emblem
  # at the same height (the header band under it).
  local emblem ring cx cy ring_off centre_off
  emblem=$(awk -v s="$s" -v x="${at[8]}" -v w="$w" -v h="$h" -v bx="$bx" -v by="$by" \
    -v places="$(printf '%s\n' "${emblem_places[@]}")" 'BEGIN {
      ring = sprintf("%.1f", 2 * 191 / 512 * 60 * s)
      cx = sprintf("%.2f", x + bx + w / 2); cy = sprintf("%.2f", by + h / 2)
      d = cy - 31 * s
      printf "%s %s %s %d %d\n", ring, cx, cy, (w - ring > 2 || ring - w > 2 || h - ring > 2 || ring - h > 2),
        (d > 1.5 || d < -1.5)
      n = split(places, line, "\n")
      for (i = 1; i <= n; i++) {
        split(line[i], f, " ")
        py = int(cy + f[3] * 60 * s / 512)
        printf "%d %d %d %d ", cx + f[2] * 60 * s / 512, py, cx - 36 * s, py
      }
    }')
  read -r ring cx cy ring_off centre_off <<<"${emblem%%$'\n'*}"
  spots=(${emblem#*$'\n'})
  if [ "$ring_off" = 1 ]; then fail "emblem ring ${w}x${h} in $(basename "$picture"), wanted $ring across"; fi
  if [ "$centre_off" = 1 ]; then
    fail "emblem centred at height $cy in $(basename "$picture"), wanted $(awk -v s="$s" 'BEGIN { printf "%d", 31 * s + 0.5 }')"
  fi
  mapfile -t seen < <(pixels "$picture" "${spots[@]}")
  # The committed picture's colour at each place mixed over the band beside it.
  mapfile -t wanted < <(awk -v colours="$(printf '%s\n' "${emblem_colours[@]}")" \
    -v seen="$(printf '%s\n' "${seen[@]}")" 'BEGIN {
      n = split(colours, c, "\n"); split(seen, sn, "\n")
      for (i = 1; i <= n; i++) {
        split(c[i], e, " "); split(sn[2 * i], d, " "); k = e[4] * 140 / 255
        printf "%d %d %d\n", d[1] + (e[1] - d[1]) * k + 0.5, d[2] + (e[2] - d[2]) * k + 0.5, d[3] + (e[3] - d[3]) * k + 0.5
      }
    }')
  local what tolerance
  for i in "${!emblem_places[@]}"; do
    read -r what _ _ tolerance <<<"${emblem_places[i]}"
    expect_rgb "$picture" "${spots[4 * i]}" "${spots[4 * i + 1]}" "${seen[2 * i]}" "${wanted[i]}" "$tolerance" \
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
    # The scale, the window's size at it, and the places of the click on the wordmark
    # and of the pointer after it.
    read -r s want_w want_h click_x click_y away_y < <(awk -v f="$factor" -v k="$k" 'BEGIN {
      s = sprintf("%.6g", f * k) + 0
      printf "%s %d %d %d %d %d\n", s, 960 * s + 0.5, 724 * s + 0.5, 40 * s + 0.5, 28 * s + 0.5, 400 * s + 0.5 }')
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
    # loaded machine; until it is shown, the grown part of the window is black. Only the
    # corner is read until then, and the whole picture once.
    picture="$artifacts/scale$factor-$step.png"
    rm -f "$picture"
    for _ in $(seq 1 100); do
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
    xdotool mousemove --window "$window" "$click_x" "$click_y" mousedown 1 sleep 0.15 mouseup 1
    xdotool mousemove --window "$window" 5 "$away_y"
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
