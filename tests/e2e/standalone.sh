#!/usr/bin/env bash
# Starts the real program under Xvfb with a dummy JACK server, waits for its window
# and its ports, then closes the window and requires a clean exit within 5 s.
program=$1
close_tool=$2
source "$(dirname "$0")/lib.sh"
artifacts=${ORVA_ARTIFACTS:-$(mktemp -d)}/standalone
mkdir -p "$artifacts"

e2e_start_x
e2e_start_jack

e2e_start_program "$program" "$artifacts"

ports=""
for _ in $(seq 1 100); do
  ports=$(jack_lsp -t -p 2>/dev/null | awk '
    /^ORVA Daza:/ { port=$0; next }
    port != "" && /properties:/ { props=$0; next }
    port != "" && /audio/ { if (props ~ /output/) print port; port="" }')
  [ "$(printf '%s\n' "$ports" | grep -c .)" -ge 2 ] && break
  sleep 0.1
done
count=$(printf '%s\n' "$ports" | grep -c . || true)
if [ "$count" != 2 ]; then
  echo "FAIL: expected two audio outputs of 'ORVA Daza', found $count:"; jack_lsp -t -p; exit 1
fi
echo "audio outputs: $(echo $ports)"

sleep 1
import -window "$window" "$artifacts/window.png" 2>/dev/null || true

e2e_close_and_expect_clean_exit "$window" "$pid" "$artifacts/stderr.txt"
echo "PASS: window, ports and clean exit"
