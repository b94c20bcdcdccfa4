#!/usr/bin/env bash
# Runs the real station in a real window under Xvfb with the synthetic camera:
# types an ID on the keypad, takes two stills more than a second apart with
# Enter, stops with F2, looks at the four and the single view, plays the
# recording back, takes a still from it, cuts a clip out of it, files a
# still into a reference set and shows the set, deletes a still, files one
# under another ID and finds it by that ID, and closes the window; then checks the store, the index, the movies, the trash and the
# settings file.
# Usage: station_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-e2e

started=$(date +%s%N)
(cd "$work/station" && exec "$binary" --synthetic-camera) >"$work/station.log" 2>&1 &
station_pid=$!

wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 20 || fail "the ID keypad did not open"
keypad_ms=$(( ($(date +%s%N) - started) / 1000000 ))
echo "start-up to keypad: ${keypad_ms} ms"
keypad=$(xdotool search --name '^Input ID$' | head -n 1)
xdotool windowfocus --sync "$keypad"
xdotool key --delay 50 1 2 3 4 Return

main=$(xdotool search --name '^Tovira\(64Bit\)' | head -n 1)
[ -n "$main" ] || fail "no station window"

# A second copy says "Now running !" and ends without touching any file.
settings_before=$(md5sum "$work/station/Tovira2config.ini" "$work/station/Tovira2data.txt")
(cd "$work/station" && exec "$binary" --synthetic-camera) >"$work/second.log" 2>&1 &
second_pid=$!
wait_for "[ \$(xdotool search --name '^Tovira\\(64Bit\\)' | wc -l) -ge 2 ]" 20 ||
  fail "the second copy showed no message"
for w in $(xdotool search --name '^Tovira\(64Bit\)'); do
  [ "$w" = "$main" ] && continue
  xdotool windowfocus --sync "$w" key Return
done
wait_for "! kill -0 $second_pid 2>/dev/null" 10 || fail "the second copy did not end"
[ "$(md5sum "$work/station/Tovira2config.ini" "$work/station/Tovira2data.txt")" = "$settings_before" ] ||
  fail "the second copy changed the settings or the index"
xdotool windowfocus --sync "$main"
year=$(date +%Y)
stills() { ls "$work/station/gazou/$year/"00001234"$year"*.jpg 2>/dev/null | wc -l; }

take_stills 2
[ "$(stills)" -eq 2 ] || fail "expected two stills, found $(stills)"
live_stills=$(ls "$work/station/gazou/$year/"00001234"$year"*.jpg | sort)
# The recording goes on for three more of its own seconds (its time, the
# first 90 x 21 of the strip at (427, 190), changes), so that the movie holds
# seconds that no still is named after.
strip_shot() {
  xwd -root -silent | convert xwd:- -crop 90x21+427+190 +repage -depth 8 rgb:- | md5sum | cut -d ' ' -f 1
}
strip_changed_from() { [ "$(strip_shot)" != "$1" ]; }
for _ in 1 2 3; do
  wait_for "strip_changed_from $(strip_shot)" 10 || fail "the recording's time on screen stood still"
done

xdotool key F2
movie=
wait_for "grep -q '\.wmv' '$work/station/Tovira2data.txt' 2>/dev/null" 10 || fail "the stopped recording was not indexed"
movie=$work/station/gazou/$(grep '\.wmv' "$work/station/Tovira2data.txt" | head -n 1)

# The movie: WMV2 in ASF, with frames.
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,nb_read_frames -show_entries format=format_name -of default=nw=1 "$movie")
grep -q '^codec_name=wmv2$' <<<"$probe" || fail "movie codec: $probe"
grep -q '^format_name=asf$' <<<"$probe" || fail "movie container: $probe"
frames=$(echo "$probe" | sed -n 's/^nb_read_frames=//p')
[ "${frames:-0}" -gt 0 ] || fail "movie has no frames"
case "$(basename "$movie")" in 00001234$((year + 100))*.wmv) ;; *) fail "movie name $(basename "$movie")";; esac

# F3 leaves playback for the four view: the two stills, newest first, in the
# top panes; the bottom panes stay empty. The window fills the 1600 x 1000
# screen, so the panes are at x = 133 and 801, y = 2, 666 x 497 each.
shot=$work/shot.png
screen_pixel() {  # x y -> "r g b" of the screen
  xwd -root -silent | convert xwd:- "$shot" 2>/dev/null
  convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
file_pixel() {  # file x y -> "r g b"
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)] %[fx:int(255*p{$2,$3}.g)] %[fx:int(255*p{$2,$3}.b)]" info:
}
close_to() {  # "r g b" "r g b" -> true when every channel is within 40
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ");
    for (i = 1; i <= 3; i++) { d = x[i] - y[i]; if (d < -40 || d > 40) exit 1 } }'
}
# A pane point at relative place (rx, ry) shows the still's pixel at that place.
pane_shows() {  # still pane_x pane_y rx ry
  local want got
  want=$(file_pixel "$1" "$(awk -v r="$4" 'BEGIN { print int(640 * r) }')" \
    "$(awk -v r="$5" 'BEGIN { print int(480 * r) }')")
  got=$(screen_pixel "$(awk -v x="$2" -v r="$4" 'BEGIN { print int(x + 666 * r) }')" \
    "$(awk -v y="$3" -v r="$5" 'BEGIN { print int(y + 497 * r) }')")
  close_to "$want" "$got"
}
mapfile -t taken < <(ls "$work/station/gazou/$year/"00001234"$year"*.jpg | sort -r)
xdotool key F3
wait_for "pane_shows '${taken[0]}' 133 2 0.21 0.4 && pane_shows '${taken[0]}' 133 2 0.64 0.4" 10 ||
  fail "the four view does not show the newest still in its first pane"
pane_shows "${taken[1]}" 801 2 0.21 0.4 && pane_shows "${taken[1]}" 801 2 0.64 0.4 ||
  fail "the four view does not show the older still in its second pane"
close_to "$(screen_pixel 400 750)" "$(screen_pixel 1100 750)" &&
  ! close_to "$(screen_pixel 400 750)" "$(file_pixel "${taken[0]}" 136 270)" ||
  fail "the bottom panes are not empty"

# A click on the thumbnail of the newest still (cell 1; the recording is newer
# and stands in cell 0) opens it in the single view, over the place where the
# empty bottom-left pane was: the video rectangle (427, 215, 746 x 560).
xdotool mousemove 67 150 click 1
wait_for "close_to \"\$(screen_pixel 740 691)\" \"\$(file_pixel '${taken[0]}' 269 408)\"" 10 ||
  fail "a click on the thumbnail did not open the still in the single view"

# F2 opens the recording again and plays it. The video rectangle is
# (427, 215, 746 x 560) and the seek bar lies 3 pixels below it (y = 778); a
# held movie shows the light grey play mark at (30, H - 50) of the video.
mark_shown() { close_to "$(screen_pixel 470 725)" "200 200 200"; }
# Playback shows the seek bar, its marked range dark grey over the whole track.
in_playback() { close_to "$(screen_pixel 800 805)" "120 120 120"; }
xdotool key F2
wait_for "in_playback" 15 || fail "F2 did not open the recording"
wait_for "! mark_shown" 15 || fail "F2 did not play the recording"
xdotool key space
wait_for "mark_shown" 10 || fail "Space did not hold the playback"

# Enter while held files the frame on screen, named from the movie: its ID,
# its folder, its start (the real year is the folder's) plus the position in
# whole seconds at 30 frames/s, one second on for the first second, and on
# past names already taken. A press on the seek bar (track x = 427 to 427 +
# 746, y = 778 to 806; the trim marks are at the ends) first holds the middle
# of a known second of the movie.
movie_name=$(basename "$movie" .wmv)
movie_start=$(date -d "$year-${movie_name:12:2}-${movie_name:14:2} ${movie_name:16:2}:${movie_name:18:2}:${movie_name:20:2}" +%s) ||
  fail "no start time in the movie name $movie_name"
# The station counts positions in frame times at 30 frames/s (its seek bar
# spans the movie's length in them), not in the frames of the file: where a
# loaded capture loop left gaps, a frame lasts longer than a frame time. Each
# frame's slot is its time from the first frame in frame times; a position
# shows the last frame whose slot is at or before it.
mapfile -t slots < <(ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time \
  -of csv=p=0 "$movie" | awk 'NF { if (first == "") first = $1; printf "%d\n", ($1 - first) * 30 + 0.5 }')
[ "${#slots[@]}" -eq "$frames" ] || fail "ffprobe told ${#slots[@]} frame times of $frames frames"
length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie" | awk '{ printf "%d", $1 * 30 + 0.5 }')
[ "$length" -ge 20 ] || fail "the movie is too short to hold a place in it: $length frame times"
name_at() { echo "00001234$(date -d "@$1" +%Y%m%d%H%M%S).jpg"; }
# The latest second whose name no still has taken (a name moved on would hide
# a wrong position), with its middle frame short of the end and of the end
# mark's reach.
last=$(( (length - 20) / 30 ))
[ $(( (length * 700 / 746 - 15) / 30 )) -ge "$last" ] || last=$(( (length * 700 / 746 - 15) / 30 ))
second=$((last > 0 ? last : 0))
for k in $(seq "$last" -1 1); do
  if [ ! -e "$work/station/gazou/$year/$(name_at $((movie_start + k)))" ]; then
    second=$k
    break
  fi
done
held=$((30 * second + 15))
p=$(( (held * 746 + length / 2) / length ))
# The position the press holds, and the mark (light, 18 pixels wide, centred
# on row 792) at it.
position=$((p * length / 746))
mark_x=$((427 + 746 * position / length))
xdotool mousemove $((427 + p)) 790 click 1
wait_for "close_to \"\$(screen_pixel $mark_x 792)\" '250 250 250'" 10 ||
  fail "a press on the seek bar did not hold frame time $position of $length"
# The frame of the file on screen there.
shown=0
for i in "${!slots[@]}"; do
  if [ "${slots[$i]}" -le "$position" ]; then shown=$i; fi
done
t=$((movie_start + (second > 0 ? second : 1)))
while [ -e "$work/station/gazou/$year/$(name_at $t)" ]; do t=$((t + 1)); done
expected=$(name_at $t)
before=$(stills)
xdotool key Return
wait_for "[ \$(stills) -gt $before ]" 10 || fail "Enter during playback saved no still"
[ -e "$work/station/gazou/$year/$expected" ] ||
  fail "the still of frame time $position of $movie_name is not $year/$expected: $(ls -t "$work/station/gazou/$year" | head -n 1)"
[ "$(stills)" -eq $((before + 1)) ] || fail "Enter during playback saved $(( $(stills) - before )) stills"
from_movie=$work/station/gazou/$year/$expected

# Its picture is that frame of the recording: the bars with the ID and date
# stamps (the top 640 x 360; the noise below changes from frame to frame)
# match the frame ffmpeg decodes there, and the time stamp (bottom right)
# matches the frames within 3 frame times of the position better than any
# frame a second or more away, which shows another time.
rmse() {  # image image -> normalised root mean square difference
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p' || true
}
ffmpeg -v error -i "$movie" -vf "select=eq(n\,$shown),crop=640:360:0:0" -fps_mode passthrough -frames:v 1 \
  "$work/held.png" || fail "ffmpeg did not decode frame $shown of the movie"
convert "$from_movie" -crop 640x360+0+0 +repage "$work/still-top.png"
whole=$(rmse "$work/still-top.png" "$work/held.png")
mkdir -p "$work/stamps"
# One picture per frame of the file (passthrough: no copies fill a gap), so
# picture i + 1 is the frame of slot i.
ffmpeg -v error -i "$movie" -vf crop=100:20:540:460 -fps_mode passthrough "$work/stamps/%05d.png" ||
  fail "ffmpeg did not decode the movie's time stamps"
convert "$from_movie" -crop 100x20+540+460 +repage "$work/still-stamp.png"
near=1
far=1
for i in "${!slots[@]}"; do
  off=$((slots[i] > position ? slots[i] - position : position - slots[i]))
  [ $off -le 45 ] || continue
  [ $off -le 3 ] || [ $off -ge 40 ] || continue
  stamp=$work/stamps/$(printf %05d $((i + 1))).png
  [ -e "$stamp" ] || continue
  d=$(rmse "$work/still-stamp.png" "$stamp")
  [ -n "$d" ] || fail "compare could not measure the still against $stamp"
  if [ $off -le 3 ]; then
    near=$(awk -v a="$near" -v b="$d" 'BEGIN { print (b < a ? b : a) }')
  else
    far=$(awk -v a="$far" -v b="$d" 'BEGIN { print (b < a ? b : a) }')
  fi
done
echo "still of frame time $position, frame $shown ($expected): whole picture $whole, time stamp $near (frames a second away: $far)"
awk -v w="$whole" -v n="$near" -v f="$far" 'BEGIN { exit !(w != "" && w < 0.05 && n < 0.05 && n < f) }' ||
  fail "the still $expected is not frame $shown of the movie: whole $whole, stamp $near, elsewhere $far"

# Drag the start mark (at x = 427) to the right and the end mark (at 427 +
# 746) to the left, then ">trim<" (beside the bar) cuts that range into a clip.
xdotool mousemove 430 790 mousedown 1 mousemove 500 790 mousemove 600 790 mouseup 1
xdotool mousemove 1170 790 mousedown 1 mousemove 1100 790 mousemove 1000 790 mouseup 1
clips() { ls "$work/station/gazou/$year/"00001234"$year"*.wmv 2>/dev/null | wc -l; }
[ "$(clips)" -eq 0 ] || fail "a clip exists before the cut"
xdotool mousemove 1208 779 click 1
wait_for "grep -q '^$year/00001234$year.*\.wmv\$' '$work/station/Tovira2data.txt'" 60 ||
  fail "the cut clip was not indexed"
clip=$(ls "$work/station/gazou/$year/"00001234"$year"*.wmv)
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,nb_read_frames -of default=nw=1 "$clip")
grep -q '^codec_name=wmv2$' <<<"$probe" || fail "clip codec: $probe"
clip_frames=$(echo "$probe" | sed -n 's/^nb_read_frames=//p')
# The marks at about 173 and 573 of 746 pixels take about half of the movie.
[ "${clip_frames:-0}" -gt 0 ] && [ "$clip_frames" -lt "$frames" ] ||
  fail "clip has $clip_frames frames of the movie's $frames"
echo "clip: $clip_frames of $frames frames"

# The stills: named by ID and time, stamp boxes white with dark text.
for still in "$work/station/gazou/$year/"00001234"$year"*.jpg; do
  grep -q "^$year/$(basename "$still")\$" "$work/station/Tovira2data.txt" || fail "$still not indexed"
  for box in 140x20+0+0 145x20+493+0; do
    mean=$(convert "$still" -crop "$box" -colorspace Gray -format '%[fx:mean]' info:)
    darkest=$(convert "$still" -crop "$box" -colorspace Gray -format '%[fx:minima]' info:)
    awk -v m="$mean" -v d="$darkest" 'BEGIN { exit !(m > 0.7 && d < 0.3) }' ||
      fail "stamp box $box of $still: mean $mean, darkest $darkest"
  done
done

# The gallery's commands, by the mouse and the menus as the operator uses
# them: F3 shows the four view (pane 0 at (133, 2), pane 1 at (801, 2), 666 x
# 497 each); the strip's cells are 130 x 98 at x = 2, y = 2 + 99 k; the
# "setrefer" button is at (1516, 370, 82 x 80).
index=$work/station/Tovira2data.txt
store=$work/station/gazou/$year
windows_of_station() { xdotool search --onlyvisible --pid "$station_pid" 2>/dev/null | wc -l; }
pick_from_menu() {  # button x y keys... : opens a menu with the button at (x, y), picks by keys
  local button=$1 x=$2 y=$3 before
  shift 3
  before=$(windows_of_station)
  xdotool mousemove "$x" "$y" click "$button"
  wait_for "[ \$(windows_of_station) -gt $before ]" 10 || fail "no menu opened at $x,$y"
  xdotool key --delay 100 "$@"
  [ -n "${opens_dialog:-}" ] ||
    wait_for "[ \$(windows_of_station) -le $before ]" 10 || fail "the menu at $x,$y did not close"
}
# Cell 0 of the strip shows the still (its centre), cell 1 is empty: the
# list holds that one medium.
strip_shows_only() {
  close_to "$(screen_pixel 67 51)" "$(file_pixel "$1" 320 240)" &&
    close_to "$(screen_pixel 67 150)" "230 230 230"
}
mapfile -t taken < <(ls "$store/"00001234"$year"*.jpg | sort -r)
xdotool key F3
wait_for "pane_shows '${taken[0]}' 133 2 0.21 0.4" 10 || fail "F3 did not show the four view"

# Pane 0's still into reference set 3: the sixth item "参照ファイルに設定",
# then item 3 of its sub-menu.
pick_from_menu 3 466 250 Down Down Down Down Down Down Right Down Down Down Return
wait_for "grep -q '^93000000' <<<\"\$(ls '$store')\"" 10 || fail "no still was filed into reference set 3"
reference=$(ls "$store" | grep '^93000000')
cmp -s "$store/$reference" "${taken[0]}" || fail "reference copy $reference is not the still of pane 0"
grep -q "^$year/$reference\$" "$index" || fail "the reference copy $reference is not indexed"
# "setrefer", item 3: the strip shows set 3, which holds that copy alone.
pick_from_menu 1 1557 410 Down Down Down Down Return
wait_for "strip_shows_only '$store/$reference'" 10 || fail "reference set 3 is not shown in the strip"

# The search by the ID of pane 0's still (the second item) lists ID 1234
# again; then pane 1's still goes to the trash (the first item).
pick_from_menu 3 466 250 Down Down Return
wait_for "! strip_shows_only '$store/$reference'" 10 || fail "the search by the picture's ID did not list its ID"
deleted=${taken[1]}
pick_from_menu 3 1134 250 Down Return
wait_for "[ ! -e '$deleted' ]" 10 || fail "the deleted still $deleted is still in the store"
grep -qF -- "$deleted" <<<"$(trash-list 2>/dev/null)" || fail "the deleted still is not in the trash"
! grep -q "$(basename "$deleted")" "$index" || fail "the index still lists the deleted still"

# Pane 0's still under ID 42 (the fourth item), typed on the keypad "Input
# new ID" (AC, 4, 2, OK), then found by the ID of the picture now in pane 0.
opens_dialog=1 pick_from_menu 3 466 250 Down Down Down Down Return
wait_for "xdotool search --name '^Input new ID\$' >/dev/null 2>&1" 10 || fail "the ID keypad did not open"
id_keypad=$(xdotool search --name '^Input new ID$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$id_keypad")"
for key in "234 372" "62 250" "148 311" "212 433"; do  # AC, 4, 2, OK
  read -r kx ky <<<"$key"
  xdotool mousemove $((X + kx)) $((Y + ky)) click 1
  sleep 0.2
done
renamed=$store/00000042${taken[0]##*/00001234}
wait_for "[ -e '$renamed' ]" 10 || fail "no still under ID 42: $(ls "$store")"
[ -e "${taken[0]}" ] || fail "the still under the old ID was not kept"
grep -q "^$year/$(basename "$renamed")\$" "$index" || fail "the still under ID 42 is not indexed"
pick_from_menu 3 466 250 Down Down Return
wait_for "strip_shows_only '$renamed'" 10 || fail "the search by the new ID does not list the still"
echo "gallery: filed $reference, deleted $(basename "$deleted"), found $(basename "$renamed") under ID 42"

# Close with the exit button, top right of the window.
read -r width < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
xdotool mousemove --window "$main" $((width - 84 + 41)) 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=

# The temporary movie went to the trash; the ID leads the history.
[ ! -e "$movie" ] || fail "the temporary movie is still in the store"
[ -e "$clip" ] || fail "the cut clip did not stay in the store"
grep -qF -- "$movie" <<<"$(trash-list 2>/dev/null)" || fail "the temporary movie is not in the trash"
grep -q '^ID history:00001234,' "$work/station/Tovira2config.ini" || fail "ID history: $(grep 'ID history' "$work/station/Tovira2config.ini")"

# The audit trail holds one JSON line per event of the examination, in order,
# each naming the user and the files as the index names them.
audit=$work/station/audit.log
[ -s "$audit" ] || fail "no audit trail was written"
jq -e . "$audit" >/dev/null || fail "the audit trail holds a line that is no JSON: $(cat "$audit")"
events=$(jq -r '[.event, .id, .file, .oldId, .newId, .target] | map(select(. != null)) | join(" ")' "$audit")
echo "audit trail:"
echo "$events"
rel() { echo "$year/$(basename "$1")"; }
expected_events=$(cat <<LINES
examination-start 00001234
$(for s in $live_stills; do echo "still 00001234 gazou/$(rel "$s")"; done)
recording 00001234 gazou/$(rel "$movie")
still 00001234 gazou/$year/$expected
trim 00001234 gazou/$(rel "$clip")
reference-filing 00001234 gazou/$(rel "${taken[0]}") $store/$reference
delete 00001234 gazou/$(rel "$deleted") trash
change-id 00000042 gazou/$(rel "$renamed") 00001234 00000042
LINES
)
[ "$events" = "$expected_events" ] || fail "the audit trail is not the examination's events; expected:
$expected_events"
[ "$(jq -r .user "$audit" | sort -u)" = "$(id -un)" ] || fail "the audit trail names another user"
