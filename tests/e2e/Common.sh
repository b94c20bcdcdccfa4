# What every whole-program test starts with: a work folder of its own with a
# home and a runtime folder in it (so the trash and the settings are the
# test's own), a display of its own under Xvfb, and the helpers the tests
# share. Sourced after `set -euo pipefail`; then `e2e_begin NAME FIRST_DISPLAY`.
# The station's process goes into station_pid, another program's into
# other_pid: the cleanup ends them, Xvfb, and removes the work folder.

work=
xvfb_pid=
station_pid=
other_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/station.log" ] && sed 's/^/station: /' "$work/station.log" >&2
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

e2e_begin() {  # name first-display
  work=$(mktemp -d "/tmp/$1-XXXXXX")
  export HOME=$work/home
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/station"
  chmod 700 "$XDG_RUNTIME_DIR"

  local n display=
  for n in $(seq "$2" $(($2 + 40))); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      display=:$n
      break
    fi
  done
  [ -n "$display" ] || fail "no free display from :$2"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  unset QT_QPA_PLATFORM
  wait_for "xdotool getmouselocation >/dev/null 2>&1" 10 || fail "Xvfb did not start"
}
