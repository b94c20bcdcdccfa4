#!/usr/bin/env bash
# A recording in H.264 ("(*)Movie format:mp4") in the real station under
# Xvfb with the synthetic camera and an Orthanc started here on loopback,
# taken through everything a WMV2 recording goes through: it is recorded and
# played, kept whole and cut, backed up, lost and restored, sent to the
# archive (its own stream, not encoded again), moved to the trash at the end
# when it was not kept, and found by its ID after a new start.
# Usage: mp4_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-mp4-e2e
for tool in Orthanc curl jq ffmpeg ffprobe dcmdump; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
pacs_port=$(free_port)
http_port=$(free_port)
mkdir -p "$work/pacs" "$work/backup"
cat >"$work/orthanc.json" <<JSON
{ "Name": "e2e", "StorageDirectory": "$work/pacs", "IndexDirectory": "$work/pacs",
  "DicomAet": "TESTPACS", "DicomPort": $pacs_port, "HttpPort": $http_port,
  "RemoteAccessAllowed": false, "AuthenticationEnabled": false, "Plugins": [] }
JSON
Orthanc "$work/orthanc.json" >"$work/pacs.log" 2>&1 &
pacs_pid=$!
trap 'kill $pacs_pid 2>/dev/null || true; cleanup' EXIT
rest() { curl -s --max-time 10 "http://127.0.0.1:$http_port$1"; }
wait_for "rest /system | grep -q DicomAet" 60 || fail "Orthanc did not start: $(cat "$work/pacs.log")"

# The movie format, the archive and the backup folder, set before the start.
cat >"$work/station/Tovira2config.ini" <<INI
BackupFolder:$work/backup
(*)DICOM station AE title:ENT1
(*)DICOM archive on-off:1
(*)DICOM archive AE title:TESTPACS
(*)DICOM archive host:127.0.0.1
(*)DICOM archive port:$pacs_port
(*)Movie format:mp4
INI

shot=$work/shot.png
screen_pixel() {  # x y -> "r g b" of the screen
  xwd -root -silent | convert xwd:- "$shot" 2>/dev/null
  convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
close_to() {  # "r g b" "r g b" -> true when every channel is within 40
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -40 || d > 40) exit 1 } }'
}
# The strip's cell k (130 x 98 at x = 2, y = 2 + 99 k) shows a movie: light
# grey with the small play mark, grey for a kept one, red for one not kept.
cell_shows_movie() {  # k kept|temporary
  local mark="100 100 100"
  [ "$2" = kept ] || mark="255 10 10"
  close_to "$(screen_pixel 8 $((10 + 99 * $1)))" "230 230 230" &&
    close_to "$(screen_pixel 57 $((51 + 99 * $1)))" "$mark"
}
frames_of() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}
is_h264_mp4() {  # movie -> true for High profile H.264 in MP4
  local probe
  probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile \
    -show_entries format=format_name -of default=nw=1 "$1")
  grep -q '^codec_name=h264$' <<<"$probe" && grep -q '^profile=High$' <<<"$probe" &&
    grep -q '^format_name=mov,mp4' <<<"$probe"
}

start_station_with_id_1234
# Four seconds of the recording.
sleep 4
xdotool key F2
wait_for "grep -q '\.mp4\$' '$index' 2>/dev/null" 10 || fail "the stopped recording was not indexed"
movie=$station_dir/gazou/$(grep '\.mp4$' "$index" | head -n 1)
case "$(basename "$movie")" in 00001234$((year + 100))*.mp4) ;; *) fail "recording name $(basename "$movie")" ;; esac
is_h264_mp4 "$movie" || fail "the recording is no H.264 in MP4: $(ffprobe -v error -show_streams -show_format "$movie" 2>&1 | head -n 20)"
frames=$(frames_of "$movie")
[ "${frames:-0}" -gt 30 ] || fail "the recording holds ${frames:-no} frames"

# Played, then held: the video rectangle is (427, 215, 746 x 560), the seek
# bar 3 pixels below it; a held movie shows the light grey play mark at (30,
# H - 50) of the video.
mark_shown() { close_to "$(screen_pixel 470 725)" "200 200 200"; }
in_playback() { close_to "$(screen_pixel 800 805)" "120 120 120"; }
wait_for "in_playback" 15 || fail "F2 did not open the recording"
wait_for "! mark_shown" 15 || fail "F2 did not play the recording"
xdotool key space
wait_for "mark_shown" 10 || fail "Space did not hold the playback"

# ">trim<" (beside the bar) over the whole range keeps the recording under
# its real year, as it is.
kept=$store/00001234${year}$(basename "$movie" | cut -c 13-)
xdotool mousemove 1208 779 click 1
wait_for "grep -q '^$year/$(basename "$kept")\$' '$index'" 30 || fail "the recording was not kept as $kept"
cmp -s "$movie" "$kept" || fail "the kept recording differs from the recording"

# The marks dragged inwards, ">trim<" cuts that range into a clip in MP4.
xdotool mousemove 430 790 mousedown 1 mousemove 500 790 mousemove 600 790 mouseup 1
xdotool mousemove 1170 790 mousedown 1 mousemove 1100 790 mousemove 1000 790 mouseup 1
xdotool mousemove 1208 779 click 1
clip_line() { grep "^$year/00001234$year.*\.mp4\$" "$index" | grep -v "/$(basename "$kept")\$" | head -n 1; }
wait_for "[ -n \"\$(clip_line)\" ]" 60 || fail "the cut clip was not indexed"
clip=$station_dir/gazou/$(clip_line)
wait_for "[ -e '$clip' ]" 10 || fail "the clip $clip is not in the store"
is_h264_mp4 "$clip" || fail "the clip is no H.264 in MP4"
clip_frames=$(frames_of "$clip")
[ "${clip_frames:-0}" -gt 0 ] && [ "$clip_frames" -lt "$frames" ] ||
  fail "the clip has ${clip_frames:-no} frames of the recording's $frames"
echo "recorded $frames frames; kept $(basename "$kept"), cut $(basename "$clip") of $clip_frames"

# The strip lists the ID's media newest first, each as a movie: the
# recording not kept, the clip, the kept recording.
wait_for "cell_shows_movie 0 temporary && cell_shows_movie 1 kept && cell_shows_movie 2 kept" 10 ||
  fail "the strip does not show the three recordings as movies"

# Backup of today from the four view: the kept recording and the clip (the
# recording not kept carries the year plus 100 and is none of today's).
xdotool key F3
sleep 1
right_buttons
xdotool mousemove --window "$main" "$button_x" "$backup_y" click 1
wait_for "xdotool search --name '^Input  / Year Month Day$' >/dev/null 2>&1" 10 ||
  fail "the Backup button opened no date keypad"
xdotool windowfocus --sync "$(xdotool search --name '^Input  / Year Month Day$' | head -n 1)"
xdotool key Return
wait_for "cmp -s '$kept' '$work/backup/$year/$(basename "$kept")' && cmp -s '$clip' '$work/backup/$year/$(basename "$clip")'" 30 ||
  fail "the backup does not hold the recordings: $(ls "$work/backup/$year" 2>&1)"
popup=$(xdotool search --name '^<BackUp> from local to remote$' | head -n 1)
sleep 0.5
xdotool windowfocus --sync "$popup" key Return
wait_for "! xdotool search --name '^<BackUp>' >/dev/null 2>&1" 10 || fail "the backup pop-up did not close"

# The kept recording is lost from the store and the index; the restore brings it back.
rm "$kept"
grep -v "/$(basename "$kept")\$" "$index" >"$work/index.new" || true
cat "$work/index.new" >"$index"
xdotool windowfocus --sync "$main"
menu_item_from_bottom 7  # Restore, above the archive's queue list
wait_for "xdotool search --name '^Input  / Year Month Day$' >/dev/null 2>&1" 10 ||
  fail "Restore opened no date keypad"
xdotool windowfocus --sync "$(xdotool search --name '^Input  / Year Month Day$' | head -n 1)"
xdotool key Return
wait_for "[ -e '$kept' ] && grep -q '^$year/$(basename "$kept")\$' '$index'" 30 ||
  fail "the restore did not bring back $(basename "$kept")"
cmp -s "$kept" "$work/backup/$year/$(basename "$kept")" || fail "the restored recording differs from its backup"
popup=$(xdotool search --name '^<Restore> from remote to local$' | head -n 1)
sleep 0.5
xdotool windowfocus --sync "$popup" key Return
wait_for "! xdotool search --name '^<Restore>' >/dev/null 2>&1" 10 || fail "the restore pop-up did not close"
echo "backed up and restored $(basename "$kept")"

# A click on its cell plays the kept recording; the view's menu sends it
# ("PACSへ送信", second from the end).
xdotool windowfocus --sync "$main"
xdotool mousemove 67 249 click 1
wait_for "in_playback" 15 || fail "a click on the kept recording did not open it"
windows_of_station() { xdotool search --onlyvisible --pid "$station_pid" 2>/dev/null | wc -l; }
before=$(windows_of_station)
xdotool mousemove 800 495 click 3
wait_for "[ \$(windows_of_station) -gt $before ]" 10 || fail "no view menu opened"
xdotool key --delay 100 Up Up Return
wait_for "[ \"\$(rest /instances | jq length)\" = 1 ]" 60 ||
  fail "Orthanc holds no recording: $(rest /instances)"
instance=$(rest /instances | jq -r '.[0]')
tags=$(rest "/instances/$instance/simplified-tags")
[ "$(jq -r .SOPClassUID <<<"$tags")" = 1.2.840.10008.5.1.4.1.1.77.1.1.1 ] || fail "SOP class: $tags"
[ "$(rest "/instances/$instance/metadata/TransferSyntax")" = 1.2.840.10008.1.2.4.102 ] ||
  fail "transfer syntax: $(rest "/instances/$instance/metadata/TransferSyntax")"
[ "$(jq -r .NumberOfFrames <<<"$tags")" = "$frames" ] ||
  fail "NumberOfFrames $(jq -r .NumberOfFrames <<<"$tags") of a recording of $frames"
# The stream sent is the recording's own: after its parameter sets, the
# recording's packets in Annex B form, byte for byte, as ffmpeg copies them.
rest "/instances/$instance/file" >"$work/sent.dcm"
mkdir -p "$work/pixels"
(cd "$work/pixels" && dcmdump -q +W . "$work/sent.dcm" >/dev/null) || fail "dcmdump could not read the object"
cat $(ls "$work/pixels/"*.raw | sort -V) >"$work/sent.h264"
ffmpeg -v error -i "$kept" -c:v copy -bsf:v h264_mp4toannexb -f h264 "$work/copied.h264" ||
  fail "ffmpeg could not copy the recording's stream"
sent_frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$work/sent.h264")
[ "$sent_frames" = "$frames" ] || fail "the stream sent decodes to $sent_frames frames of $frames"
# The copy's bytes end the stream sent, or all but its last byte (a zero that
# pads a stream of odd length).
copied_bytes=$(stat -c %s "$work/copied.h264")
sent_window() { tail -c $(($1 + copied_bytes)) "$work/sent.h264" | head -c "$copied_bytes"; }
sent_window 0 | cmp -s - "$work/copied.h264" || sent_window 1 | cmp -s - "$work/copied.h264" ||
  fail "the stream sent is not the recording's own ($(stat -c %s "$work/sent.h264") bytes, the copy $copied_bytes)"
grep -q "\"event\":\"dicom-send\",\"id\":\"00001234\",\"file\":\"gazou/$year/$(basename "$kept")\"" \
  "$station_dir/audit.log" || fail "audit trail: $(cat "$station_dir/audit.log")"
echo "sent $(basename "$kept") as $instance: $frames frames, its own stream"

# The exit button; the recording not kept goes to the trash.
right_buttons
xdotool mousemove --window "$main" "$button_x" 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=
[ ! -e "$movie" ] || fail "the recording not kept is still in the store"
grep -qF -- "$movie" <<<"$(trash-list 2>/dev/null)" || fail "the recording not kept is not in the trash"

# A new start rebuilds the index from the store; the ID typed on the keypad
# lists the clip and the kept recording as movies.
: >"$index"
start_station_with_id_1234
grep -q "^$year/$(basename "$kept")\$" "$index" || fail "the rebuilt index lacks $(basename "$kept")"
wait_for "cell_shows_movie 0 kept && cell_shows_movie 1 kept" 10 ||
  fail "the search by ID does not list the recordings as movies"
right_buttons
xdotool mousemove --window "$main" "$button_x" 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=
echo "mp4: ok"
