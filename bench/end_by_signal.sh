#!/usr/bin/env bash
# The station's orderly end by SIGTERM while it records at 1920 x 1080 from
# the synthetic camera, under Xvfb: from the signal to the process's end (the
# recording completed and moved to the trash, the settings saved). Ten runs,
# each recording 5 s; prints each, the median, the slowest and the load
# average. The goal is 5 s at most: a desktop gives about that much.
# Usage: bench/end_by_signal.sh [path/to/tovira2]   (default: the release build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/release/app/tovira2}
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/station"
chmod 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/share
for n in $(seq 140 180); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM
until xdotool getmouselocation >/dev/null 2>&1; do sleep 0.05; done
echo "binary: $binary"

start_recording() {
  (cd "$work/station" && exec "$binary" --synthetic-camera >>"$work/station.log" 2>&1) &
  station=$!
  until xdotool search --name '^Input ID$' >/dev/null 2>&1; do sleep 0.05; done
  xdotool windowfocus --sync "$(xdotool search --name '^Input ID$' | head -n 1)"
  xdotool key --delay 50 1 2 3 4 Return
}

# A first start writes the settings; the capture size is then set to full HD.
start_recording
sleep 1
kill -TERM "$station"
wait "$station" || true
settings=$work/station/Tovira2config.ini
sed -i 's/^(\*)Video Capture size(x,y):.*/(*)Video Capture size(x,y):1920,1080/' "$settings"

times=()
for run in $(seq 1 10); do
  start_recording
  sleep 5
  started=$(date +%s%N)
  kill -TERM "$station"
  status=0
  wait "$station" || status=$?
  ms=$((($(date +%s%N) - started) / 1000000))
  times+=("$ms")
  echo "run $run: ended in $ms ms (status $status)"
done
movie=$(ls -t "$work/share/Trash/files/"*.wmv | head -n 1)
echo "last recording: $(ffprobe -v error -show_entries stream=width,height -show_entries format=duration -of compact=p=0 "$movie")"
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
count=${#sorted[@]}
echo "$count runs: median ${sorted[$((count / 2))]} ms, fastest ${sorted[0]} ms, slowest ${sorted[$((count - 1))]} ms"
echo "load: $(uptime)"
