# A private X server for the tests that draw real windows. Sourced by bash scripts.
#
# The server picks its own display number (-displayfd): a number chosen by the script
# and only then taken by the server can meanwhile be taken by another test run on the
# same machine. It says the number once it accepts clients, so nothing polls for it.
#
# -noreset: by default an X server starts over each time its last client leaves, and
# while it does so it turns new clients away. A test that closes its last window and
# opens the next one (or a program started again) then finds no display: the window
# framework goes on without one and the test program crashes.

# x_server_start [WIDTHxHEIGHTxDEPTH]: starts the server (1280x1024x24 when not given)
# and exports DISPLAY; its pid is left in X_SERVER_PID. Fails with the server's own
# words when it does not come up within 60 s.
x_server_start() {
  local screen=${1:-1280x1024x24} dir number=""
  dir=$(mktemp -d)
  mkfifo "$dir/display"
  # Without auto-repeat (-r): on a loaded machine a key press whose release xdotool sends
  # more than the repeat delay later would be typed again (a second paste, a second load).
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -r 3>"$dir/display" 2>"$dir/log" &
  X_SERVER_PID=$!
  # Ends at the number, or at once when the server exits without one.
  read -r -t 60 number <"$dir/display" || true
  if [[ ! $number =~ ^[0-9]+$ ]]; then
    echo "FAIL: Xvfb did not start a display (screen $screen):"
    cat "$dir/log"
    rm -rf "$dir"
    x_server_stop
    return 1
  fi
  rm -rf "$dir"
  export DISPLAY=":$number"
}

# x_server_stop: ends the server started last and waits until it is gone.
x_server_stop() {
  if [ -n "${X_SERVER_PID:-}" ]; then
    kill "$X_SERVER_PID" 2>/dev/null || true
    wait "$X_SERVER_PID" 2>/dev/null || true
    X_SERVER_PID=
  fi
}
