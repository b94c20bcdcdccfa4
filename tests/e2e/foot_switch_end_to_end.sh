#!/usr/bin/env bash
# Runs the real station under Xvfb with the synthetic camera and its test-only
# simulated foot switch (pressed by SIGUSR1): types an ID on the keypad, gives
# the keyboard focus to another program's window, presses the switch and
# checks that a still of the ID is filed while the other window keeps the
# focus; then ends the station with its exit button.
# Usage: foot_switch_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
work=$(mktemp -d /tmp/tovira-e2e-foot-XXXXXX)
xvfb_pid=
station_pid=
other_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/station.log" ] && sed 's/^/station: /' "$work/station.log" >&2
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/station"
chmod 700 "$XDG_RUNTIME_DIR"

for n in $(seq 131 170); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=:$n
    break
  fi
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM
wait_for "xdotool getmouselocation >/dev/null 2>&1" 10 || fail "Xvfb did not start"

(cd "$work/station" && exec "$binary" --synthetic-camera --simulated-foot-switch) \
  >"$work/station.log" 2>&1 &
station_pid=$!

wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 20 || fail "the ID keypad did not open"
keypad=$(xdotool search --name '^Input ID$' | head -n 1)
xdotool windowfocus --sync "$keypad"
xdotool key --delay 50 5 6 7 8 Return
main=$(xdotool search --name '^Tovira\(64Bit\)' | head -n 1)
[ -n "$main" ] || fail "no station window"

# Another program's window takes the keyboard focus.
xmessage -name other-program -geometry 300x100+1200+800 "another program" &
other_pid=$!
wait_for "xdotool search --classname '^other-program$' >/dev/null 2>&1" 10 || fail "no other window"
other=$(xdotool search --classname '^other-program$' | head -n 1)
xdotool windowfocus --sync "$other"

year=$(date +%Y)
stills() { ls "$work/station/gazou/$year/"00005678"$year"*.jpg 2>/dev/null | wc -l; }
# The poll and the capture run each wait their first second: press until the
# still has arrived.
deadline=$((SECONDS + 40))
until [ "$(stills)" -ge 1 ]; do
  [ $SECONDS -lt $deadline ] || fail "no still was taken by the foot switch"
  kill -USR1 "$station_pid"
  sleep 0.8
done
[ "$(xdotool getwindowfocus)" = "$other" ] || fail "the other window lost the focus"
for still in "$work/station/gazou/$year/"00005678"$year"*.jpg; do
  grep -q "^$year/$(basename "$still")\$" "$work/station/Tovira2data.txt" || fail "$still not indexed"
done
echo "foot switch: $(stills) still(s) of ID 00005678 with another window focused"

read -r width < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
xdotool mousemove --window "$main" $((width - 84 + 41)) 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=
