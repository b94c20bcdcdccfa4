#!/usr/bin/env bash
# Every way out is the exit button's way, in the real station under Xvfb with
# the synthetic camera. SIGTERM, SIGHUP and SIGINT while recording, and
# SIGTERM while the ID keypad is open over the window: the station ends
# within 5 s with status 0, the recording it was making is complete (its
# length reads) and in the trash, as at exit, and the ID history of the
# session is in the settings. A recording cut off by kill -9 is repaired at
# the next start and moved to the trash. Last, the display goes away while
# recording: the recording is still completed and the settings saved.
# Usage: ending_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-ending-e2e
trash=$XDG_DATA_HOME/Trash/files
settings=$work/station/Tovira2config.ini

# The station's end after a signal: gone within 5 s, with status 0.
end_with() {  # signal
  local started=$SECONDS status=0
  kill -s "$1" "$station_pid"
  wait_for "! kill -0 $station_pid 2>/dev/null" 5 || fail "SIG$1: the station did not end within 5 s"
  wait "$station_pid" || status=$?
  station_pid=
  [ "$status" -eq 0 ] || fail "SIG$1: exit status $status"
  echo "SIG$1: ended in $((SECONDS - started)) s or less"
}

# The newest recording in the trash plays for about as long as it was recorded.
trashed_recording_plays() {  # what at-least-seconds
  local movie duration
  movie=$(ls -t "$trash"/*.wmv 2>/dev/null | head -n 1)
  [ -n "$movie" ] || fail "$1: no recording in the trash"
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$movie")
  awk -v d="$duration" -v least="$2" 'BEGIN { exit !(d + 0 >= least) }' ||
    fail "$1: the recording $(basename "$movie") lasts '$duration' s"
  echo "$1: $(basename "$movie") lasts $duration s"
  rm -f "$movie"
}

history_saved() {  # what
  grep -aq '00001234' "$settings" 2>/dev/null || fail "$1: the ID history was not saved"
  # The next start must find the history again: take it out.
  sed -i 's/00001234,\{0,1\}//' "$settings"
}

for signal in TERM HUP INT; do
  start_station_with_id_1234
  sleep 3
  end_with "$signal"
  trashed_recording_plays "SIG$signal" 1
  history_saved "SIG$signal"
done

# A modal keypad over the window: F2 stops into playback, F1 opens the keypad.
start_station_with_id_1234
sleep 2
xdotool key F2
wait_for "grep -q '\.wmv' '$index' 2>/dev/null" 10 || fail "the stopped recording was not indexed"
xdotool key F1
wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 10 || fail "F1 opened no keypad"
end_with TERM
# The recording was stopped, so it is no longer "never stopped": a temporary
# recording the index lists goes to the trash at the end all the same.
trashed_recording_plays "SIGTERM over the keypad" 1
history_saved "SIGTERM over the keypad"

# kill -9 while recording leaves the movie without its end: the next start
# repairs it, moves it to the trash as at exit and says so once.
start_station_with_id_1234
sleep 3
kill -KILL "$station_pid"
wait "$station_pid" 2>/dev/null || true
station_pid=
(cd "$work/station" && exec "$binary" --synthetic-camera) >"$work/station.log" 2>&1 &
station_pid=$!
wait_for "xdotool search --onlyvisible --name '^Tovira2$' >/dev/null 2>&1" 30 ||
  fail "no word of the repaired recording at start"
sleep 0.5
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Tovira2$' | head -n 1)"
xdotool key Return
wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 20 || fail "no keypad after the repair"
trashed_recording_plays "kill -9, repaired at the next start" 1
end_with TERM

# The display goes away while recording.
start_station_with_id_1234
sleep 3
kill "$xvfb_pid"
xvfb_pid=
wait_for "! kill -0 $station_pid 2>/dev/null" 10 || fail "the station did not end when its display went away"
station_pid=
grep -q 'display went away' "$work/station.log" || fail "the lost display was not handled"
trashed_recording_plays "lost display" 1
history_saved "lost display"
echo "every way out ended the station orderly"
