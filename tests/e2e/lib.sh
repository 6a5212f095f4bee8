# Shared set-up of the end-to-end tests: a private X server (../support/x-server.sh)
# and a private dummy JACK server, both torn down on exit.
set -euo pipefail

# The tool that asks a window to close; the second argument of every end-to-end script.
E2E_CLOSE_TOOL=${2:?the close-window tool}

E2E_PIDS=()
e2e_cleanup() {
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap e2e_cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../support/x-server.sh"

# $1: the screen as WIDTHxHEIGHTxDEPTH (1280x1024x24 when not given).
e2e_start_x() {
  x_server_start "${1:-1280x1024x24}" || return 1
  E2E_PIDS+=("$X_SERVER_PID")
}

# The server's client timeout is long (-t, in ms). By default it is two periods (21 ms
# here): on a busy machine a client that took longer had the server start the next
# cycle while it was still in the last one, and a recording of its outputs then had
# periods missing or twice over. With a long one, a late cycle is only late: the server
# waits for it and the sound stays whole. What the server says goes to jackd.txt
# among the script's artefacts ($artifacts), where its xruns can be read.
e2e_start_jack() {
  export JACK_DEFAULT_SERVER="orva-e2e-$$"
  local log=/dev/null
  [ -n "${artifacts:-}" ] && log=$artifacts/jackd.txt
  jackd -n "$JACK_DEFAULT_SERVER" -t 10000 -d dummy -r 48000 -p 512 >"$log" 2>&1 &
  E2E_PIDS+=($!)
  for _ in $(seq 1 600); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "jackd did not start"; return 1
}

# Waits until the program's JACK outputs are there.
e2e_wait_outputs() {
  for _ in $(seq 1 600); do
    jack_lsp 2>/dev/null | grep -q "^ORVA Daza:out_right$" && return 0
    sleep 0.1
  done
  echo "FAIL: the program's JACK outputs never appeared"; return 1
}

# Waits for a window whose title is exactly $1; prints its id.
e2e_wait_window() {
  local id
  for _ in $(seq 1 600); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Closes the window the way a window manager does and requires the program ($2) to
# exit with status 0, with no X errors in its stderr file ($3). The wait is for the exit
# itself; its bound (60 s) only tells a hang from a machine that is busy.
e2e_close_and_expect_clean_exit() {
  local window=$1 pid=$2 stderr_file=$3 status="" started=$SECONDS
  "$E2E_CLOSE_TOOL" "$window"
  for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e; wait "$pid"; status=$?; set -e
      break
    fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    echo "FAIL: the program did not exit within 60 s of the window closing (a hang)"; return 1
  fi
  echo "exited $((SECONDS - started)) s after the window closed"
  if [ "$status" != 0 ]; then
    echo "FAIL: exit status $status"; cat "$stderr_file"; return 1
  fi
  if grep -q "X Error" "$stderr_file"; then
    echo "FAIL: X errors on exit"; cat "$stderr_file"; return 1
  fi
}

# Starts the program ($1) with its output in $2/stdout.txt and $2/stderr.txt and waits
# for its window; sets pid and window. Environment for the program goes before the call.
e2e_start_program() {
  local program=$1 artifacts=$2 title="Ostrevane: ORVA Daza"
  "$program" >"$artifacts/stdout.txt" 2>"$artifacts/stderr.txt" &
  pid=$!
  E2E_PIDS+=($pid)
  if ! window=$(e2e_wait_window "$title"); then
    echo "FAIL: no window titled '$title'"; cat "$artifacts/stderr.txt"; return 1
  fi
  # The window is mapped before its first frame is drawn.
  local i
  for ((i = 0; i < 600; ++i)); do [ "$(e2e_pill)" != none ] && return 0; sleep 0.1; done
  echo "FAIL: the window never drew its status pill"; return 1
}

# The DAZA status pill's fill near its right end ($window), told apart by its tint: neutral
# (NO FILE), blue (LOADING), amber (ANALYZING, PREPARING), green (PREPARED, PLAYING
# PREPARED), red (CAN'T PREPARE, PLAYING ORIGINAL); none when the window cannot be read.
# The fills are the panel with a little of each colour, so they differ by a few steps
# only: the blue one (about 40 49 60) has as much more green than red as the green one
# (about 40 54 44), and is told apart by which of green and blue leads.
e2e_pill() {
  local r g b
  read -r r g b < <(import -window "$window" -crop 1x1+934+31 -depth 8 txt:- 2>/dev/null |
    awk 'NR == 2 { print $2 }' | tr -d '()' | tr ',' ' ')
  # Black: no frame drawn yet.
  if [ -z "$b" ] || [ $((r + g + b)) -eq 0 ]; then echo none
  elif [ $((g - r)) -ge 8 ] && [ $((g - b)) -ge 5 ]; then echo green
  elif [ $((b - r)) -ge 10 ] && [ $((b - g)) -ge 5 ]; then echo blue
  elif [ $((r - b)) -ge 15 ] && [ $((g - b)) -ge 10 ]; then echo amber
  elif [ $((r - b)) -ge 15 ]; then echo red
  else echo neutral
  fi
}

# Polls the pill until it shows $1 (at most $2 looks, a tenth of a second or more each,
# as a guard against a hang); prints the tints it saw on the way, in order.
e2e_wait_pill() {
  local want=$1 tries=$2 seen="" now
  for _ in $(seq 1 "$tries"); do
    now=$(e2e_pill)
    case " $seen " in *" $now "*) ;; *) seen="$seen $now" ;; esac
    if [ "$now" = "$want" ]; then echo "$seen"; return 0; fi
  done
  echo "$seen"; return 1
}
