#!/usr/bin/env bash
# Start-up time of the station: from launch to the ID keypad on screen, with
# no camera, under Xvfb, each run in a fresh working folder named with
# --workdir (so that the run creates it and copies the installation's help
# folder and templates into it). Ten runs; prints each, the median, the
# slowest and the load average.
# Usage: bench/startup_to_keypad.sh [path/to/tovira2]        (default: the release build)
#        bench/startup_to_keypad.sh --installed [build dir]  (staged install of the build,
#                                                            default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
if [ "${1:-}" = --installed ]; then
  DESTDIR=$work/stage cmake --install "${2:-$root/build/release}" --prefix /usr >/dev/null
  binary=$work/stage/usr/bin/tovira2
else
  binary=${1:-$root/build/release/app/tovira2}
fi
mkdir -p "$work/run"
chmod 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run
for n in $(seq 140 180); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM
until xdotool getmouselocation >/dev/null 2>&1; do sleep 0.05; done
echo "binary: $binary"
times=()
for run in $(seq 1 10); do
  rm -rf "${work:?}/station"
  started=$(date +%s%N)
  (cd "$work" && exec "$binary" --workdir "$work/station" >/dev/null 2>&1) &
  station=$!
  until xdotool search --name '^Input ID$' >/dev/null 2>&1; do
    # A station that could not reach the display ends at once: say so, go on.
    kill -0 "$station" 2>/dev/null || break
    sleep 0.01
  done
  if ! kill -0 "$station" 2>/dev/null; then
    status=0
    wait "$station" 2>/dev/null || status=$?
    echo "run $run: the station ended before its keypad (status $status)"
    continue
  fi
  ms=$((($(date +%s%N) - started) / 1000000))
  times+=("$ms")
  echo "run $run: $ms ms to the keypad"
  kill "$station"
  wait "$station" 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
count=${#sorted[@]}
((count > 0)) || { echo "no run reached the keypad"; exit 1; }
echo "$count runs: median ${sorted[$((count / 2))]} ms, fastest ${sorted[0]} ms, slowest ${sorted[$((count - 1))]} ms"
echo "load: $(uptime)"
