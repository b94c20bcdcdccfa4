#!/usr/bin/env bash
# The station as a practice gets it: installed into a staging folder
# (DESTDIR, prefix /usr) and started as the menu entry starts it, in the
# user's own working folder, which the first start creates and supplies with
# the help folder and the print templates. A still is taken and the station
# ended; all it made is private to the user. The practice then changes a template and the help page and loses a
# help picture; a start with --workdir on the same folder keeps the changes
# and brings the picture back.
# Usage: installed_end_to_end.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1 build=$2
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-e2e-installed

stage=$work/stage
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >/dev/null
binary=$stage/usr/bin/tovira2
data=$stage/usr/share/tovira2
folder=$HOME/Tovira2
[ ! -e "$folder" ] || fail "$folder exists before the first start"

# start ARGS...: runs the installed station from another folder, waits for the keypad.
start() {
  (cd "$work" && exec "$binary" --synthetic-camera "$@") >>"$work/station.log" 2>&1 &
  station_pid=$!
  wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 30 || fail "the ID keypad did not open"
}
year=$(date +%Y)
stills() { ls "$folder/gazou/$year/" 2>/dev/null | grep -c '^00004321.*\.jpg$' || true; }
# finish: takes a still of ID 4321 and ends the station with its exit button.
finish() {
  local keypad main width before
  before=$(stills)
  keypad=$(xdotool search --name '^Input ID$' | head -n 1)
  xdotool windowfocus --sync "$keypad"
  xdotool key --delay 50 4 3 2 1 Return
  main=$(xdotool search --name '^Tovira\(64Bit\)' | head -n 1)
  [ -n "$main" ] || fail "no station window"
  xdotool windowfocus --sync "$main"
  # The capture waits its first second: press until the still has arrived.
  local deadline=$((SECONDS + 40))
  until [ "$(stills)" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || fail "no still was filed in $folder"
    xdotool key Return
    sleep 1.2
  done
  read -r width < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
  xdotool mousemove --window "$main" $((width - 84 + 41)) 50 click 1
  wait_for "! kill -0 $station_pid 2>/dev/null" 20 || fail "the station did not end"
  wait "$station_pid" || fail "the station ended with status $?"
  station_pid=
}

# First start: the menu entry's command line, with the staged binary.
exec_line=$(sed -n 's/^Exec=//p' "$stage/usr/share/applications/tovira2.desktop")
read -r -a entry_args <<<"${exec_line#tovira2}"
start "${entry_args[@]}"
[ -d "$folder" ] || fail "the first start did not create $folder"
diff -r "$data" "$folder" -x gazou -x Tovira2data.txt -x Tovira2config.ini -x temp.txt -x .tovira2.lock >/dev/null ||
  fail "the working folder lacks what the installation supplies: $(diff -rq "$data" "$folder" || true)"
finish
[ -f "$folder/Tovira2config.ini" ] || fail "no settings were written into $folder"
# Everything the station made there (folders, stills, movie, index, settings,
# audit trail, the supplies) is the user's alone.
open=$(find "$folder" \( \( -type d ! -perm 700 \) -o \( ! -type d ! -perm 600 \) \) -printf '%m %p\n')
[ -z "$open" ] || fail "not private to the user: $open"

# The practice's own changes.
page=$folder/Tovira2_Help/tovira.html
echo "<html>our own notes</html>" >"$page"
lost=$(ls "$folder/Tovira2_Help/images/"*.png | head -n 1)
rm "$lost"
shopt -s nullglob
templates=("$folder"/*.xlsx)
if ((${#templates[@]} > 0)); then
  echo "our own sheet" >"${templates[0]}"
fi

start --workdir "$folder"
[ "$(cat "$page")" = "<html>our own notes</html>" ] || fail "the changed help page was replaced"
cmp -s "$lost" "$data/Tovira2_Help/images/$(basename "$lost")" || fail "the lost help picture did not come back"
if ((${#templates[@]} > 0)); then
  [ "$(cat "${templates[0]}")" = "our own sheet" ] || fail "the changed template was replaced"
fi
finish
echo "installed: started from the menu entry's command and with --workdir in $folder"
