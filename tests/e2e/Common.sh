# What every whole-program test starts with: a work folder of its own with a
# home and a runtime folder in it (so the trash and the settings are the
# test's own), a display of its own under Xvfb, and the helpers the tests
# share. Sourced after `set -euo pipefail`; then `e2e_begin NAME`.
# The station's process goes into station_pid, another program's into
# other_pid: the cleanup ends them, Xvfb, and removes the work folder.

work=
xvfb_pid=
station_pid=
other_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    # Gone before the next test starts its own.
    kill "$xvfb_pid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/station.log" ] && sed 's/^/station: /' "$work/station.log" >&2
  if [ -n "$xvfb_pid" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "the test's Xvfb has ended:" >&2
    [ -f "$work/xvfb.log" ] && sed 's/^/xvfb: /' "$work/xvfb.log" >&2
  fi
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# grep -q quits at its first match: output is handed to it whole (<<<), never
# piped, so that a writer it cuts off cannot fail the check under pipefail.

e2e_begin() {  # name
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  export HOME=$work/home
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/station"
  chmod 700 "$XDG_RUNTIME_DIR"

  # Xvfb takes a free display itself and names it once it accepts clients:
  # no race with another server that is still ending or starting.
  # -noreset: no server reset each time its last client leaves, which would
  # drop a station connecting in that moment.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for "[ -s '$work/display' ]" 20 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(head -n 1 "$work/display")
  unset QT_QPA_PLATFORM
  wait_for "xdotool getmouselocation >/dev/null 2>&1" 10 || fail "Xvfb did not start"
}

# Starts the station in $work/station with the synthetic camera (or, with
# station_workdir set, as the menu entry starts it: from another folder with
# --workdir "$station_workdir", which it makes when missing), types ID 1234 on
# its keypad and focuses its window ($main). Sets station_pid, main, year,
# station_dir (the working folder), store (the year folder) and index.
station_workdir=
start_station_with_id_1234() {
  if [ -n "$station_workdir" ]; then
    station_dir=$station_workdir
    (cd "$work" && exec "$binary" --workdir "$station_workdir" --synthetic-camera) >"$work/station.log" 2>&1 &
  else
    station_dir=$work/station
    (cd "$work/station" && exec "$binary" --synthetic-camera) >"$work/station.log" 2>&1 &
  fi
  station_pid=$!
  wait_for "xdotool search --name '^Input ID$' >/dev/null 2>&1" 20 || fail "the ID keypad did not open"
  local keypad
  keypad=$(xdotool search --name '^Input ID$' | head -n 1)
  xdotool windowfocus --sync "$keypad"
  xdotool key --delay 50 1 2 3 4 Return
  main=$(xdotool search --name '^Tovira\(64Bit\)' | head -n 1)
  [ -n "$main" ] || fail "no station window"
  xdotool windowfocus --sync "$main"
  year=$(date +%Y)
  store=$station_dir/gazou/$year
  index=$station_dir/Tovira2data.txt
}

# The stills of ID 1234 in the store.
stills() { ls "$store/"00001234"$year"*.jpg 2>/dev/null | wc -l; }

# Presses in the first second of a run are dropped, and stills are at least
# a second apart: presses Enter until $1 stills have arrived, one by one.
take_stills() {
  local want deadline
  for want in $(seq "$1"); do
    deadline=$((SECONDS + 15))
    until [ "$(stills)" -ge "$want" ]; do
      [ $SECONDS -lt $deadline ] || fail "still $want was not taken"
      xdotool key Return
      sleep 0.3
    done
  done
}

# F2 ends the recording (into playback), F3 goes on to the four view.
stop_and_show_four_view() {
  xdotool key F2
  wait_for "grep -q '\.wmv' '$index' 2>/dev/null" 10 || fail "the stopped recording was not indexed"
  xdotool key F3
  sleep 1
}

# Where the right-hand buttons of the main window are: button_x, and the y
# of the menu button (menu_y) and of the Backup button (backup_y).
right_buttons() {
  local width height u
  read -r width < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
  read -r height < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^HEIGHT=//p')
  u=$(((height - 6) / 2))
  button_x=$((width - 84 + 41))
  menu_y=$((2 * u - 76 + 40))
  backup_y=$((2 * u - 158 + 40))
}

# The menu button's pop-up (playback, four and single view), counted from
# its bottom (Up from nothing selected): About, Help, the reference names,
# BackupFolder設定, Backup, Restore, then the print items 上２, 左２ and 全４.
menu_item_from_bottom() {
  xdotool mousemove --window "$main" "$button_x" "$menu_y" click 1
  sleep 0.5
  for _ in $(seq "$1"); do
    xdotool key Up
    sleep 0.1
  done
  xdotool key Return
}
