#!/usr/bin/env bash
# Runs the real station under Xvfb with the synthetic camera and its test-only
# simulated foot switch (pressed by SIGUSR1): types an ID on the keypad, gives
# the keyboard focus to another program's window, presses the switch and
# checks that a still of the ID is filed while the other window keeps the
# focus; then ends the station with its exit button.
# Usage: foot_switch_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-e2e-foot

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
