#!/usr/bin/env bash
# Makes the pictures of the help page (resources/help/Tovira2_Help/images)
# from the real station: starts it with the synthetic camera in a temporary
# working folder under Xvfb, drives it with xdotool like an operator and
# takes each picture with ImageMagick's `import`, reduced to 960 pixels wide
# and 256 colours to keep the package small.
# Usage: scripts/help_screenshots.sh [path/to/tovira2] [output folder]
#   (defaults: the release build, the help page's images folder)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/app/tovira2}
out=${2:-$root/resources/help/Tovira2_Help/images}
[ -x "$binary" ] || { echo "no station binary at $binary (build the release preset first)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d /tmp/tovira-help-XXXXXX)
xvfb_pid=
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wait_for() {  # command seconds
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || { echo "timed out: $1" >&2; exit 1; }
    sleep 0.1
  done
}

display=
for n in $(seq 170 210); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM
wait_for "xdotool getmouselocation >/dev/null 2>&1" 10

# picture NAME [window]: the screen (or one window) as NAME.png.
picture() {
  sleep 1.5
  import -window "${2:-root}" "$work/shot.png"
  convert "$work/shot.png" -resize '960x>' -colors 256 "PNG8:$out/$1.png"
  echo "help picture: $out/$1.png"
}

"$binary" --synthetic-camera --workdir "$work/station" >"$work/station.log" 2>&1 &
station_pid=$!
wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 30
keypad=$(xdotool search --name '^Input ID$' | head -n 1)
xdotool windowfocus --sync "$keypad"
xdotool type --delay 80 1234
picture keypad
xdotool key Return
main=$(xdotool search --name '^Tovira\(64Bit\)' | head -n 1)
xdotool windowfocus --sync "$main"
sleep 3
for _ in 1 2 3 4; do
  xdotool key Return
  sleep 1.3
done
picture live

xdotool key F3
picture fourview

read -r width < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
read -r height < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^HEIGHT=//p')
u=$(((height - 6) / 2))
xdotool mousemove --window "$main" $((width - 84 + 41)) $((2 * u - 76 + 40)) click 1
picture menu
xdotool key Escape
sleep 0.5

# A new examination of the same ID, recorded a few seconds and played back.
xdotool key F1
wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 10
keypad=$(xdotool search --name '^Input ID$' | head -n 1)
xdotool windowfocus --sync "$keypad"
xdotool key --delay 80 1 2 3 4 Return
xdotool windowfocus --sync "$main"
sleep 4
xdotool key F2
sleep 2
picture playback

xdotool mousemove --window "$main" $((width - 84 + 41)) 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 20
station_pid=
