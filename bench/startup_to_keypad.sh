#!/usr/bin/env bash
# Start-up time of the station: from launch to the ID keypad on screen, with
# no camera, in a fresh working folder, under Xvfb. Five runs.
# Usage: bench/startup_to_keypad.sh [path/to/tovira2]   (default: the release build)
set -euo pipefail
binary=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release/app/tovira2}
work=$(mktemp -d)
mkdir -p "$work/station" "$work/run"
chmod 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run
for n in $(seq 140 180); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
until xdotool getmouselocation >/dev/null 2>&1; do sleep 0.05; done
for run in 1 2 3 4 5; do
  rm -rf "${work:?}/station/"*
  started=$(date +%s%N)
  (cd "$work/station" && exec "$binary" >/dev/null 2>&1) &
  station=$!
  until xdotool search --name '^Input ID$' >/dev/null 2>&1; do sleep 0.01; done
  echo "run $run: $(( ($(date +%s%N) - started) / 1000000 )) ms to the keypad"
  kill "$station"
  wait "$station" 2>/dev/null || true
done
