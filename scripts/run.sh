#!/usr/bin/env bash
# Installs what is missing, builds the station and starts it in the demo
# working folder ./demo. Without a camera (/dev/video*) camera 0 is a
# synthetic test picture. Extra arguments go to the station.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tovira2 tovira2-calc

args=("$@")
if ! compgen -G "/dev/video*" >/dev/null; then
  echo "run: no camera found, using the synthetic camera" >&2
  args+=(--synthetic-camera)
fi
mkdir -p -m 700 demo  # private, as the station makes its own folders
# The print templates, unless the practice has put its own there.
for template in resources/templates/*.xlsx; do
  [ -e "demo/$(basename "$template")" ] || cp "$template" demo/
done
cd demo
exec ../build/release/app/tovira2 "${args[@]}"
