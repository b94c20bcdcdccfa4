#!/usr/bin/env bash
# Backup and restore in the real station under Xvfb with the synthetic
# camera: takes two stills, chooses the backup folder in the folder dialog,
# backs up today (Backup button, OK on the keypad that opens at today) and
# compares the backup tree with the store; then removes a still and its index
# line, restores today from the menu and finds the still in the store and the
# index again.
# Usage: backup_end_to_end.sh /path/to/tovira2
set -euo pipefail

binary=$1
source "$(dirname "$0")/Common.sh"
e2e_begin tovira-backup-e2e
backup=$work/backup
mkdir -p "$backup"

start_station_with_id_1234
today=$(date +%Y%m%d)
take_stills 2
# The Backup button and the backup items of the menu are in the four view.
stop_and_show_four_view
right_buttons

# "BackupFolder設定": the folder dialog, titled "Backupフォルダ " and the
# setting; the path is typed in and taken with Enter (a second Enter when the
# first only took the completion).
menu_item_from_bottom 4
wait_for "xdotool search --name '^Backupフォルダ' >/dev/null 2>&1" 10 || fail "the folder dialog did not open"
chooser=$(xdotool search --name '^Backupフォルダ' | head -n 1)
xdotool windowfocus --sync "$chooser"
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$backup"
for _ in 1 2 3 4; do
  xdotool key Return
  sleep 0.7
  xdotool search --name '^Backupフォルダ' >/dev/null 2>&1 || break
done
! xdotool search --name '^Backupフォルダ' >/dev/null 2>&1 || fail "the folder dialog did not take $backup"

# Backup: the button, OK on the keypad at today's date, then the pop-up.
xdotool mousemove --window "$main" "$button_x" "$backup_y" click 1
wait_for "xdotool search --name '^Input  / Year Month Day$' >/dev/null 2>&1" 10 ||
  fail "the Backup button opened no date keypad"
xdotool windowfocus --sync "$(xdotool search --name '^Input  / Year Month Day$' | head -n 1)"
xdotool key Return
wait_for "xdotool search --name '^<BackUp> from local to remote$' >/dev/null 2>&1" 10 ||
  fail "no backup progress pop-up"
# Everything of today is in the backup; the temporary recording (its name
# holds the year plus 100) is not one of today's media.
same_tree() { diff -r -x "00001234$((year + 100))*" "$backup/$year" "$store" >/dev/null 2>&1; }
wait_for same_tree 30 || fail "the backup differs from the store: $(diff -r "$backup/$year" "$store" 2>&1 | head -n 5)"
[ "$(ls "$backup/$year" | wc -l)" -eq 2 ] || fail "the backup holds $(ls "$backup/$year")"
popup=$(xdotool search --name '^<BackUp> from local to remote$' | head -n 1)
sleep 0.5
xdotool windowfocus --sync "$popup" key Return
wait_for "! xdotool search --name '^<BackUp>' >/dev/null 2>&1" 10 || fail "the backup pop-up did not close"
echo "backup: $(ls "$backup/$year" | tr '\n' ' ')"

# A still leaves the store and the index.
gone=$(ls "$store/"00001234"$year"*.jpg | head -n 1)
gone_line=$year/$(basename "$gone")
rm "$gone"
grep -v "^$gone_line\$" "$index" >"$work/index.new" || true
cat "$work/index.new" >"$index"
grep -q "^$gone_line\$" "$index" && fail "the index still lists $gone_line"

# Restore from the menu: OK on the keypad at today, then the pop-up.
xdotool windowfocus --sync "$main"
menu_item_from_bottom 6
wait_for "xdotool search --name '^Input  / Year Month Day$' >/dev/null 2>&1" 10 ||
  fail "Restore opened no date keypad"
xdotool windowfocus --sync "$(xdotool search --name '^Input  / Year Month Day$' | head -n 1)"
xdotool key Return
wait_for "xdotool search --name '^<Restore> from remote to local$' >/dev/null 2>&1" 10 ||
  fail "no restore progress pop-up"
wait_for "[ -e '$gone' ] && grep -q '^$gone_line\$' '$index'" 30 ||
  fail "the restore did not bring back $gone_line"
cmp "$gone" "$backup/$gone_line" || fail "the restored still differs from its backup"
[ "$(grep -c "^$gone_line\$" "$index")" -eq 1 ] || fail "the index lists $gone_line more than once"
[ "$(grep -c "^$year/00001234$year" "$index")" -eq 2 ] || fail "the index lists another number of stills"
grep -q "^$gone_line\$" "$work/station/ymd_remote.txt" || fail "ymd_remote.txt lacks $gone_line"
[ "$(wc -l <"$work/station/ymd_remote.txt")" -eq 2 ] || fail "ymd_remote.txt: $(cat "$work/station/ymd_remote.txt")"
[ "$(wc -l <"$work/station/ymd_local.txt")" -eq 1 ] || fail "ymd_local.txt: $(cat "$work/station/ymd_local.txt")"
popup=$(xdotool search --name '^<Restore> from remote to local$' | head -n 1)
sleep 0.5
xdotool windowfocus --sync "$popup" key Return
wait_for "! xdotool search --name '^<Restore>' >/dev/null 2>&1" 10 || fail "the restore pop-up did not close"
echo "restored: $gone_line ($today)"

# Close with the exit button; the chosen folder is in the settings file.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" "$button_x" 50 click 1
wait_for "! kill -0 $station_pid 2>/dev/null" 15 || fail "the station did not end"
wait "$station_pid" || fail "the station ended with status $?"
station_pid=
grep -q "^BackupFolder:$backup" "$work/station/Tovira2config.ini" ||
  fail "settings: $(grep BackupFolder "$work/station/Tovira2config.ini")"
# Each run left one line in the audit trail: what it did, the dates it took, where.
runs=$(jq -r 'select(.event == "backup" or .event == "restore") | [.event, .file, .target] | join(" ")' \
  "$work/station/audit.log")
[ "$runs" = "backup $today $backup
restore $today $backup" ] || fail "audit trail of the transfers: $runs"
echo "backup and restore: ok"
