#!/usr/bin/env bash
# A user's road through the DAZA cards in the real program: a raw take made here is
# pasted in, goes LOADING / ANALYZING / PREPARING / PREPARED (read from the header's
# status pill), a HOW MUCH knob is dragged and the take is prepared again once the
# button is up, PLAY PREPARED and PLAY ORIGINAL are recorded from the JACK outputs
# and compared, and SAVE writes "<name> (ORVA Daza).wav" beside the untouched
# original.
program=$1
close_tool=$2
capture=$(dirname "$close_tool")/orva_jack_capture
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/daza_cards
mkdir -p "$artifacts"
files=$(mktemp -d)
E2E_FILES=$files
trap 'e2e_cleanup; rm -rf "$E2E_FILES"' EXIT

for tool in espeak-ng sox ffmpeg xclip xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

e2e_start_x
e2e_start_jack

# The raw take: spoken sentences with pauses, 48 kHz, 24-bit, a quiet hiss under it.
espeak-ng -w "$files/speech.wav" "Every morning the baker sells warm bread to the people of the town." 2>/dev/null
sox "$files/speech.wav" -r 48000 -b 24 "$files/voice.wav" pad 0.8 0.8 repeat 15 gain -n -6
sox -n -r 48000 -b 24 -c 1 "$files/hiss.wav" synth "$(soxi -D "$files/voice.wav")" whitenoise vol 0.001
sox -m "$files/voice.wav" "$files/hiss.wav" -b 24 "$files/raw take.wav"
original_sum=$(md5sum <"$files/raw take.wav")

loudness() { # integrated loudness of a file in LUFS, by ffmpeg's own meter
  ffmpeg -hide_banner -nostats -i "$1" -af ebur128 -f null - 2>&1 | awk '/I:/ { v = $2 } END { print v }'
}

ORVA_DATA_DIR="$files/data" e2e_start_program "$program" "$artifacts"
xdotool windowmove --sync "$window" 0 0

pill() { e2e_pill; }
wait_pill() { e2e_wait_pill "$@"; }
click() { # a press held over a few frames, then the pointer moves off
  xdotool mousemove --window "$window" "$1" "$2" mousedown 1 sleep 0.12 mouseup 1 sleep 0.1 \
    mousemove --window "$window" 480 712
  sleep 0.2
}

if [ "$(pill)" != neutral ]; then echo "FAIL: the pill does not read NO FILE at start"; exit 1; fi
import -window "$window" "$artifacts/1-empty.png"

# Load: the take's path pasted with Ctrl+V, as a file copied in a file manager.
uri="file://$(printf '%s' "$files/raw take.wav" | sed 's/ /%20/g')"
printf '%s\r\n' "$uri" | xclip -selection clipboard -t text/uri-list -i
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+v
if ! seen=$(wait_pill green 600); then echo "FAIL: never PREPARED (pill:$seen)"; exit 1; fi
echo "status after the paste:$seen"
# A fast machine can finish the whole preparation between two screenshots of the pill;
# the working stages are the job tests' to check, so only say so here.
case "$seen" in *amber*) ;; *) echo "NOTE: the preparation finished between two looks at the pill (pill:$seen)" ;; esac
import -window "$window" "$artifacts/2-prepared.png"

# Pixels of Level's value text in amber (away from its default) in a picture ($1).
level_changed() {
  convert "$1" -crop 40x14+439+179 -depth 8 txt:- |
    awk -F'[(),]' 'NR > 1 && $3 + 0 > 170 && $3 - $5 > 70 { n++ } END { print n + 0 }'
}
# HOW MUCH: drag Level down by 88 pixels; nothing is sent while the button is held.
xdotool mousemove --window "$window" 459 152 mousedown 1 sleep 0.1 mousemove --window "$window" 459 182 sleep 0.1 \
  mousemove --window "$window" 459 212 sleep 0.1 mousemove --window "$window" 459 240
# The knob has taken the drag once Level reads its new value; a value sent then would
# start a pass at once, so the pill is looked at a few times more while the button
# is still down.
taken=0
for _ in $(seq 1 600); do
  import -window "$window" "$artifacts/3-knob-held.png"
  [ "$(level_changed "$artifacts/3-knob-held.png")" -ge 5 ] && { taken=1; break; }
done
if [ "$taken" != 1 ]; then xdotool mouseup 1; echo "FAIL: Level never took the drag"; exit 1; fi
held=""
for _ in 1 2 3 4 5; do held="$held $(pill)"; done
xdotool mouseup 1
if [ "$held" != " green green green green green" ]; then
  echo "FAIL: the take was prepared again while the knob was still held (pill:$held)"; exit 1
fi
# The page copies the job's values back once nothing is pending: Level still reads
# 40 % (in amber, away from its default) only when the job took the new value.
if seen=$(wait_pill amber 40); then
  if ! seen=$(wait_pill green 600); then echo "FAIL: not PREPARED again after the knob (pill:$seen)"; exit 1; fi
  echo "prepared again after the knob was released"
else
  echo "NOTE: the preparation after the knob ended between two looks at the pill (the pass is quick);" \
    "the window test checks it through the job's result generation"
fi
import -window "$window" "$files/knob.png"
if [ "$(level_changed "$files/knob.png")" -lt 5 ]; then echo "FAIL: Level does not read a changed value after the release"; exit 1; fi
xdotool mousemove --window "$window" 480 712
import -window "$window" "$artifacts/4-prepared-again.png"

# LISTEN: both sources from the JACK outputs, each recorded from the first sample it
# plays: the recorder listens first, and the button is clicked once it has heard the
# player silent ("armed"), so the recording holds what the click started however late
# the click is taken.
e2e_wait_outputs || exit 1
rms() { sox -t raw -e floating-point -b 32 -c 2 -r 48000 "$1" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 }'; }
# $1: file, $2: frames, $3 $4: the button that starts the sound, $5: what it should do.
record_from_sound() {
  local file=$1 frames=$2 x=$3 y=$4 what=$5 fd line rest
  exec {fd}< <("$capture" "ORVA Daza:out_left" "ORVA Daza:out_right" "$frames" "$file" --from-sound 2>&1 &&
    echo "exit 0" || echo "exit $?")
  if ! read -r -u "$fd" line || [ "$line" != armed ]; then
    echo "FAIL: the outputs were not silent before $what: $line $(cat <&"$fd")"; exit 1
  fi
  click "$x" "$y"
  rest=$(cat <&"$fd")
  exec {fd}<&-
  echo "$what: ${rest//$'\n'/, }"
  last_recording=$rest
  case "$rest" in
    *"exit 0") ;;
    *) echo "FAIL: $what did not start the sound on the JACK outputs"; exit 1 ;;
  esac
}
# PLAY PREPARED must start the sound: the outputs carry the take (its first 0.8 s pause
# and then speech) and not the silence of a stopped player.
record_from_sound "$files/started.f32" 96000 103 424 "PLAY PREPARED"
started_level=$(rms "$files/started.f32")
echo "right after PLAY PREPARED: $started_level dB RMS"
if ! awk -v a="$started_level" 'BEGIN { exit !(a ~ /^-?[0-9.]+$/ && a + 0 > -45) }'; then
  echo "FAIL: PLAY PREPARED did not start the prepared take ($started_level dB RMS)"; exit 1
fi
# Each source from the start (FROM START after STOP), so both recordings hold the same
# 3 s passage.
click 378 424
record_from_sound "$files/heard-prepared.f32" 144000 470 424 "FROM START (prepared)"
prepared_recording=$last_recording
click 261 424
if ! seen=$(wait_pill red 600); then echo "FAIL: PLAY ORIGINAL did not switch to the original (pill:$seen)"; exit 1; fi
import -window "$window" "$artifacts/5-playing-original.png"
click 378 424
record_from_sound "$files/heard-original.f32" 144000 470 424 "FROM START (original)"
click 378 424
prepared_level=$(rms "$files/heard-prepared.f32")
original_level=$(rms "$files/heard-original.f32")
echo "JACK output: prepared $prepared_level dB RMS, original $original_level dB RMS"
awk -v a="$prepared_level" -v b="$original_level" 'BEGIN {
  # sox says -inf for silence, which awk would compare as text
  if (a !~ /^-?[0-9.]+$/ || b !~ /^-?[0-9.]+$/ || a + 0 < -60 || b + 0 < -60) { print "FAIL: no sound on the JACK outputs"; exit 1 }
  d = a - b; if (d < 0) d = -d
  if (d > 1.5) { print "FAIL: the two sources are not at the same loudness"; exit 1 } }' || exit 1

# SAVE: next to the original, which stays as it was.
click 754 606
saved="$files/raw take (ORVA Daza).wav"
# The file is written under another name and renamed: once there, it is whole.
for _ in $(seq 1 600); do [ -s "$saved" ] && break; sleep 0.1; done
sleep 0.5
import -window "$window" "$artifacts/6-saved.png"
if [ ! -s "$saved" ]; then echo "FAIL: no $(basename "$saved") beside the original"; ls -la "$files"; exit 1; fi
if [ "$(md5sum <"$files/raw take.wav")" != "$original_sum" ]; then echo "FAIL: the original changed"; exit 1; fi
before=$(loudness "$files/raw take.wav")
after=$(loudness "$saved")
echo "loudness by ffmpeg's meter: original $before LUFS, saved $after LUFS"
if ! awk -v a="$after" 'BEGIN { d = a + 18; exit !(a ~ /^-?[0-9.]+$/ && d <= 0.2 && d >= -0.2) }'; then
  echo "FAIL: the saved take measures $after LUFS, not -18 LUFS"; exit 1
fi
# What the outputs carried while PLAY PREPARED ran is the saved take at the preview's gain.
# The dummy server on a busy machine now and then breaks a cycle (it says so as xruns,
# which the recorder counts while it keeps frames); a recording it broke may have a
# seam, and only such a recording is taken again.
heard_ok=0
last_recording=$prepared_recording
for attempt in 1 2 3; do
  if "$(dirname "$close_tool")/orva_compare_heard" "$files/heard-prepared.f32" "$saved"; then heard_ok=1; break; fi
  case "$last_recording" in
    *" while-kept=0 "*) break ;;
  esac
  echo "the server broke cycles during that recording; recording it again"
  click 103 424
  click 378 424
  record_from_sound "$files/heard-prepared.f32" 144000 470 424 "FROM START (prepared, again)"
  click 378 424
done
if [ "$heard_ok" != 1 ]; then
  cp "$files/heard-prepared.f32" "$saved" "$artifacts/"
  echo "FAIL: the JACK outputs did not carry the prepared take (recording and take in $artifacts)"; exit 1
fi

e2e_close_and_expect_clean_exit "$window" "$pid" "$artifacts/stderr.txt"
echo "PASS: pasted, prepared, the knob taken on release, both sources heard at one loudness, saved beside the original"
