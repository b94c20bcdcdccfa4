#!/usr/bin/env bash
# Printing in the real station under Xvfb with the synthetic camera and a
# real LibreOffice Calc: takes two stills, shows them in the four view and
# picks "印刷:全４(Excel)" from the menu button's pop-up. The station writes
# 4pics.jpg, Calc comes up with a new document from 4pics.xlsx and the sheet
# in it, and the audit trail tells the hand-over.
# With --installed, the station is the installed package's: it is started as
# the menu entry starts it, with --workdir on a folder it makes itself and
# supplies with the templates of its installation, and everything it made
# there must be private to the user (folders 0700, files 0600).
# Usage: print_end_to_end.sh /path/to/tovira2 [--installed]
set -euo pipefail

binary=$1
installed=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/Common.sh"
e2e_begin tovira-print-e2e
office=/usr/lib/libreoffice/program/soffice
[ -x "$office" ] || fail "LibreOffice Calc is not installed (scripts/setup.sh installs it)"
bridge=$(dirname "$binary")/tovira2-calc
if [ -n "$installed" ]; then
  bridge=$(dirname "$binary")/../lib/tovira2/tovira2-calc
fi
[ -x "$bridge" ] || fail "no tovira2-calc at $bridge"

# Only the office processes this test starts are ended by it: those on the
# station's pipe (one per user: an office that already listens on it, on
# another display, would be used instead and is left alone).
office_pipe="pipe,name=tovira2_calc_$(id -u)"
offices_before=$(pgrep -d ' ' -f "$office_pipe" || true)
end_offices() {
  local pid
  for pid in $(pgrep -f "$office_pipe" || true); do
    [[ " $offices_before " == *" $pid "* ]] || kill -9 "$pid" 2>/dev/null || true
  done
}
trap 'end_offices; cleanup' EXIT

if [ -n "$installed" ]; then
  station_workdir=$work/practice
else
  cp "$here/../../resources/templates/4pics.xlsx" "$work/station/"
fi
start_station_with_id_1234
[ -f "$station_dir/4pics.xlsx" ] || fail "no template 4pics.xlsx in $station_dir"
template_sum=$(md5sum <"$station_dir/4pics.xlsx")
take_stills 2
stop_and_show_four_view
right_buttons
started=$SECONDS
menu_item_from_bottom 9
wait_for "[ -s '$station_dir/4pics.jpg' ]" 20 || fail "no sheet 4pics.jpg was written"
# The sheet holds the two stills side by side over two empty panes.
read -r sheet_w sheet_h < <(identify -format '%w %h\n' "$station_dir/4pics.jpg")
[ "$sheet_w" = 1290 ] && [ "$sheet_h" = 970 ] || fail "the sheet is ${sheet_w}x${sheet_h}"

wait_for "grep -q '\"event\":\"print\"' '$station_dir/audit.log' 2>/dev/null" 120 ||
  fail "the sheet was not handed to Calc: $(xdotool search --name . getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|')"
echo "handed over in $((SECONDS - started)) s"
line=$(grep '"event":"print"' "$station_dir/audit.log")
grep -q '4pics.jpg' <<<"$line" || fail "audit: $line"
grep -q '4pics.xlsx' <<<"$line" || fail "audit: $line"
# Calc shows a new document made from the template; the template is untouched.
wait_for "xdotool search --name 'LibreOffice Calc' >/dev/null 2>&1" 30 ||
  fail "no Calc window: $(xdotool search --name . getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|')"
[ "$(md5sum <"$station_dir/4pics.xlsx")" = "$template_sum" ] || fail "the template was written"
[ -z "$(ls -A "$station_dir" | grep '^\.~lock')" ] || fail "a lock file was left beside the template"
# The station answered meanwhile: no message came up for this print.
[ "$(xdotool search --name '^Tovira\(64Bit\)' | wc -l)" -eq 1 ] || fail "the station shows a message"

# Calc's window stands over the station's: the station is raised to end it.
xdotool windowraise "$main"
xdotool windowfocus --sync "$main"
sleep 0.5
xdotool mousemove --window "$main" "$button_x" 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=
if [ -n "$installed" ]; then
  open=$(find "$station_dir" \( \( -type d ! -perm 700 \) -o \( ! -type d ! -perm 600 \) \) -printf '%m %p\n')
  [ -z "$open" ] || fail "not private to the user: $open"
fi
echo "print: ok"
