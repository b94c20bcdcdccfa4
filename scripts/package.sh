#!/usr/bin/env bash
# Builds the Debian package of the station from the release preset:
# build/release/tovira2_<version>_<arch>.deb. Prints the package's path, and
# only that, on standard output (callers take it with $(…)); everything else
# goes to standard error.
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
{
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release
  (cd build/release && cpack -G DEB)
} >&2
ls -t build/release/tovira2_*.deb | head -n 1
