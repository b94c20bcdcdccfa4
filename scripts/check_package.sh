#!/usr/bin/env bash
# Checks the Debian package: lintian must report no error (warnings and
# notes are printed), and the menu entry inside it must validate.
# Installs lintian when it is missing (as root or with sudo).
# Usage: scripts/check_package.sh [package.deb]   (default: build it with scripts/package.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(bash "$root/scripts/package.sh")}
[ -f "$deb" ] || { echo "no package $deb" >&2; exit 1; }

if ! command -v lintian >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends lintian
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/tovira2.desktop"
echo "desktop entry: valid"

# lintian exits non-zero on errors (its default --fail-on error).
lintian --info --display-level '>=warning' "$deb"
echo "lintian: no errors in $deb"
