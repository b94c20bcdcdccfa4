#!/usr/bin/env bash
# Runs the randomised whole-station test for a long time: the real window, the
# real capture and playback workers, a fake camera at 30 frames/s, random
# sequences of the operator's commands, and the invariants checked after every
# step (see tests/station/StationRandomTest.cpp).
# Usage: scripts/station_soak.sh [minutes=30] [preset=tsan] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes="${1:-30}"
preset="${2:-tsan}"
seed="${3:-}"

bash scripts/setup.sh
cmake --preset "${preset}" >/dev/null
cmake --build --preset "${preset}" --target tovira_station_tests

export TZ=Asia/Tokyo
export QT_QPA_PLATFORM=offscreen
export TOVIRA_RANDOM_SECONDS=$((minutes * 60))
if [ -n "${seed}" ]; then
  export TOVIRA_RANDOM_SEED="${seed}"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"

binary="build/${preset}/tests/tovira_station_tests"
echo "soak: ${minutes} min on ${preset}, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
if [ "${preset}" = tsan ]; then
  exec setarch "$(uname -m)" -R "${binary}"
fi
exec "${binary}"
