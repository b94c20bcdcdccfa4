#!/usr/bin/env bash
# The live picture end to end in the running station: the synthetic camera at
# 1920 x 1080 and the asked frame rate, stamps and the deinterlace filter on,
# the window painting the picture at 1280 x 720 under Xvfb, the recording in
# the asked format at the default bitrate. Records for the asked time, then
# ends the station with SIGTERM (the recording is completed and moved to the
# trash) and reports:
#   camera_fps   frames a second the run took from the camera (the station's
#                own report on standard error)
#   shown_fps    distinct frames a second the window painted (the same report)
#   movie_fps    frames a second in the movie, as ffprobe counts its packets
#   dropped      frames the movie lost, of those the camera gave
#   cpu_ms       the station's CPU time (all threads, the test source's too)
#                per recorded frame, measured after the first 5 s
# and the load average. A binary without the run's report (an older build)
# gives the ffprobe and CPU figures only.
# Usage: bench/live_capture.sh [binary] [fps] [wmv|mp4] [seconds]
#   (defaults: the release build, 60, wmv, 600)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build/release/app/tovira2}")
fps=${2:-60}
format=${3:-wmv}
seconds=${4:-600}
work=$(mktemp -d)
xvfb=
station=
trap '[ -n "$station" ] && kill $station 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null; [ -n "${keep_log:-}" ] && cp "$work/station.log" "$keep_log"; rm -rf "$work"' EXIT
umask 077  # the patient data's folders private, as the station wants them
mkdir -p "$work/run" "$work/station"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/share
for n in $(seq 140 180); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
unset QT_QPA_PLATFORM
until xdotool getmouselocation >/dev/null 2>&1; do sleep 0.05; done

start_recording() {
  (cd "$work/station" && exec "$binary" --synthetic-camera >>"$work/station.log" 2>&1) &
  station=$!
  until xdotool search --name '^Input ID$' >/dev/null 2>&1; do sleep 0.05; done
  xdotool windowfocus --sync "$(xdotool search --name '^Input ID$' | head -n 1)"
  xdotool key --delay 50 1 2 3 4 Return
}
stop_station() {
  kill -TERM "$station"
  wait "$station" || true
  station=
}
# The station's CPU time so far in clock ticks (user + system, all threads).
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$station/stat"
}

# A first start writes the settings; then they are set for the run.
start_recording
sleep 1
stop_station
settings=$work/station/Tovira2config.ini
sed -i -e 's/^(\*)Video Capture size(x,y):.*/(*)Video Capture size(x,y):1920,1080/' \
  -e 's/^Video Display size(x,y):.*/Video Display size(x,y):1280,720/' \
  -e "s/^(\*)Video Capture FPS:.*/(*)Video Capture FPS:$fps/" \
  -e 's/^Interlace Filter:.*/Interlace Filter:1/' \
  -e 's/^(\*)write ID on-off:.*/(*)write ID on-off:1/' \
  -e 's/^(\*)write date on-off:.*/(*)write date on-off:1/' "$settings"
echo "(*)Movie format:$format" >>"$settings"
rm -rf "$work/share/Trash"
: >"$work/station.log"

start_recording
sleep 5
ticks_before=$(cpu_ticks)
started=$(date +%s%N)
sleep "$seconds"
ticks_after=$(cpu_ticks)
measured_ms=$((($(date +%s%N) - started) / 1000000))
stop_station

movie=$(find "$work" -name "*.$format" -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
packets=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")
codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 "$movie")
hz=$(getconf CLK_TCK)
awk -v p="$packets" -v d="$duration" -v t0="$ticks_before" -v t1="$ticks_after" -v hz="$hz" \
  -v ms="$measured_ms" -v codec="$codec" -v fps="$fps" -v format="$format" 'BEGIN {
    movie_fps = p / d
    printf "binary run: %s at %s frames/s, movie %s (%s), %d packets in %.1f s\n", format, fps, format, codec, p, d
    printf "movie_fps %.2f\n", movie_fps
    printf "cpu_ms %.2f per frame (%.2f cores over %.0f s)\n", (t1 - t0) * 1000 / hz / (movie_fps * ms / 1000), (t1 - t0) / hz / (ms / 1000), ms / 1000
  }'
report=$(grep 'tovira2: capture of' "$work/station.log" | tail -n 1 || true)
if [ -n "$report" ]; then
  echo "$report" | sed -E 's/.*: ([0-9]+) frames in ([0-9.]+) s \(([0-9.]+) frames\/s\), ([0-9]+) painted, ([0-9]+) not recorded/\1 \2 \3 \4 \5/' |
    awk '{ printf "camera_fps %.2f\nshown_fps %.2f\ndropped %d of %d (%.3f %%)\n", $3, $4 / $2, $5, $1, 100 * $5 / $1 }'
fi
echo "load: $(uptime)"
