#!/usr/bin/env bash
# The DICOM side of the real station under Xvfb with the synthetic camera,
# against DCMTK's worklist server and Orthanc started here on loopback: the
# examination is picked from the worklist on the ID keypad, a still is taken,
# the station ends and starts again, the still is sent from the picture menu,
# and Orthanc holds it under the worklist's patient with the RIS's own
# patient ID ("04321", never renumbered); the audit trail tells the sending.
# Usage: dicom_end_to_end.sh /path/to/tovira2
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/Common.sh"

e2e_begin tovira-dicom-e2e
for tool in wlmscpfs dump2dcm Orthanc curl jq; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
ris_port=$(free_port)
pacs_port=$(free_port)
http_port=$(free_port)
today=$(date +%Y%m%d)

# The worklist: one examination today for this station.
mkdir -p "$work/worklists/TESTRIS"
touch "$work/worklists/TESTRIS/lockfile"
cat >"$work/entry.dump" <<DUMP
(0008,0005) CS [ISO_IR 192]
(0008,0050) SH [ACC-4321]
(0010,0010) PN [佐藤^花子]
(0010,0020) LO [04321]
(0010,0030) DA [19800202]
(0010,0040) CS [F]
(0020,000d) UI [1.2.826.0.1.3680043.2.1.4321]
(0032,1060) LO [喉頭ファイバー]
(0040,0100) SQ (Sequence with undefined length)
(fffe,e000) na (Item with undefined length)
(0008,0060) CS [ES]
(0040,0001) AE [ENT1]
(0040,0002) DA [$today]
(0040,0003) TM [0900]
(0040,0006) PN [Dr]
(0040,0007) LO [step]
(0040,0009) SH [SPS1]
(fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0040,1001) SH [RP1]
DUMP
dump2dcm -q "$work/entry.dump" "$work/worklists/TESTRIS/entry.wl" || fail "dump2dcm"
wlmscpfs --keep-char-set -dfp "$work/worklists" "$ris_port" >"$work/ris.log" 2>&1 &
other_pid=$!

# The archive.
mkdir -p "$work/pacs"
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

# The station's settings: its AE title, the worklist and the archive.
cat >"$work/station/Tovira2config.ini" <<INI
(*)DICOM station AE title:ENT1
(*)DICOM worklist on-off:1
(*)DICOM worklist AE title:TESTRIS
(*)DICOM worklist host:127.0.0.1
(*)DICOM worklist port:$ris_port
(*)DICOM archive on-off:1
(*)DICOM archive AE title:TESTPACS
(*)DICOM archive host:127.0.0.1
(*)DICOM archive port:$pacs_port
INI

(cd "$work/station" && exec "$binary" --synthetic-camera) >"$work/station.log" 2>&1 &
station_pid=$!
wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 20 || fail "the ID keypad did not open"
keypad=$(xdotool search --name '^Input ID$' | head -n 1)
main=$(xdotool search --pid "$station_pid" --name '^Tovira\(64Bit\)' | head -n 1)
[ -n "$main" ] || fail "no station window"

# The "Worklist" button below the keys opens today's list; Enter takes the
# first (the only) examination and fills its ID into the keypad.
xdotool mousemove --window "$keypad" 179 485 click 1
wait_for "xdotool search --name '^Worklist$' >/dev/null 2>&1" 10 || fail "the worklist did not open"
list=$(xdotool search --name '^Worklist$' | head -n 1)
sleep 1.5  # the answer of the worklist server
xdotool windowfocus --sync "$list" key Return
wait_for "! xdotool search --name '^Worklist$' >/dev/null 2>&1" 10 || fail "the worklist did not close"
# Enter starts the examination under the chosen ID.
xdotool windowfocus --sync "$keypad" key Return
wait_for "! xdotool search --name '^Input ID$' >/dev/null 2>&1" 10 || fail "the keypad did not close"

year=$(date +%Y)
stills() { ls "$work/station/gazou/$year/"00004321"$year"*.jpg 2>/dev/null | wc -l; }
deadline=$((SECONDS + 15))
until [ "$(stills)" -ge 1 ]; do
  [ $SECONDS -lt $deadline ] || fail "no still under ID 4321: $(ls -R "$work/station/gazou" 2>&1)"
  xdotool key Return
  sleep 0.4
done
still=$(ls "$work/station/gazou/$year/"00004321"$year"*.jpg | head -n 1)

# F3 ends the recording; the station then ends, and starts again.
xdotool key F3
sleep 1.5
kill "$station_pid"
wait "$station_pid" 2>/dev/null || true
(cd "$work/station" && exec "$binary" --synthetic-camera) >>"$work/station.log" 2>&1 &
station_pid=$!
wait_for "xdotool search --all --pid $station_pid --name '^Input ID$' >/dev/null 2>&1" 20 ||
  fail "the ID keypad did not open again"
keypad=$(xdotool search --all --pid "$station_pid" --name '^Input ID$' | head -n 1)
main=$(xdotool search --all --pid "$station_pid" --name '^Tovira\(64Bit\)' | head -n 1)
[ -n "$main" ] || fail "no station window after the restart"
# The same ID typed again goes on with the worklist's examination.
xdotool windowfocus --sync "$keypad"
xdotool key --delay 50 4 3 2 1 Return
wait_for "! xdotool search --all --pid $station_pid --name '^Input ID$' >/dev/null 2>&1" 10 ||
  fail "the keypad did not close"
sleep 1

# F3 shows the four view with the still in pane 0; its menu sends it.
xdotool key F3
sleep 1.5
windows_of_station() { xdotool search --onlyvisible --pid "$station_pid" 2>/dev/null | wc -l; }
before=$(windows_of_station)
xdotool mousemove --window "$main" 466 250 click 3
wait_for "[ \$(windows_of_station) -gt $before ]" 10 || fail "no picture menu opened"
xdotool key --delay 100 Up Up Return   # "PACSへ送信", second from the end

wait_for "[ \"\$(rest /instances | jq length)\" = 1 ]" 60 ||
  fail "Orthanc holds no still: $(rest /instances)"
instance=$(rest /instances | jq -r '.[0]')
tags=$(rest "/instances/$instance/simplified-tags")
[ "$(jq -r .PatientID <<<"$tags")" = 04321 ] || fail "PatientID: $tags"
[ "$(jq -r .PatientName <<<"$tags")" = "佐藤^花子" ] || fail "PatientName: $tags"
[ "$(jq -r .AccessionNumber <<<"$tags")" = ACC-4321 ] || fail "AccessionNumber: $tags"
[ "$(jq -r .StudyInstanceUID <<<"$tags")" = 1.2.826.0.1.3680043.2.1.4321 ] || fail "Study: $tags"
rest "/instances/$instance/frames/0/raw" >"$work/back.jpg"
cmp -s <(convert "$still" rgb:-) <(convert "$work/back.jpg" rgb:-) ||
  fail "the archive's pixels differ from the still's"
[ -z "$(ls -A "$work/station/dicom_queue" 2>/dev/null)" ] || fail "the queue was not emptied"
grep -q "\"event\":\"dicom-send\",\"id\":\"00004321\",\"file\":\"gazou/$year/$(basename "$still")\",\"target\":\"TESTPACS@127.0.0.1:$pacs_port\"" \
  "$work/station/audit.log" || fail "audit trail: $(cat "$work/station/audit.log")"
echo "sent $(basename "$still") as $instance under 佐藤^花子"

xdotool key --window "$main" Escape || true
kill "$station_pid" 2>/dev/null || true
wait "$station_pid" 2>/dev/null || true
station_pid=
echo "dicom: ok"
