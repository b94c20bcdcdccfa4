#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test
# through CTest, once under AddressSanitizer + UBSan and once under
# ThreadSanitizer; then builds the Debian package, checks it with lintian,
# installs it (as root) and runs the installed station, printing included.
# Usage: scripts/test.sh [preset ...]   (default: asan tsan package)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(asan tsan package)
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"

for preset in "${presets[@]}"; do
  if [ "${preset}" = package ]; then
    echo "== package: build, lintian, install, run the installed station"
    deb=$(bash scripts/package.sh)
    bash scripts/check_package.sh "$deb"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    # Its dependencies are what scripts/setup.sh installed.
    "${sudo_cmd[@]}" dpkg -i "$deb"
    TZ=Asia/Tokyo bash tests/e2e/print_end_to_end.sh /usr/bin/tovira2 --installed
    continue
  fi
  echo "== ${preset}: configure, build, test"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  if [ "${preset}" = tsan ]; then
    # ThreadSanitizer needs the address layout it was built for.
    setarch "$(uname -m)" -R ctest --preset "${preset}" -j2
  else
    ctest --preset "${preset}" -j2
  fi
done
