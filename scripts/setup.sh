#!/usr/bin/env bash
# Installs every Debian package the station, its tests, benchmarks and fuzzers need.
# Idempotent: installs only what is missing; runs apt-get update only then.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # fuzzing (libFuzzer ships with clang's runtime)
  clang-14 libclang-rt-14-dev
  # user interface, camera and movies, foot switch
  qt6-base-dev libopencv-dev libhidapi-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  # DICOM: the library, its tools and a PACS for the tests
  libdcmtk-dev dcmtk orthanc curl dicom3tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav ffmpeg
  # the office application the print sheets go to, and its SDK for the hand-over
  libreoffice-calc libreoffice-dev
  # Japanese text
  fonts-noto-cjk
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata jq xvfb xdotool trash-cli x11-apps imagemagick rsync unzip
  # the menu entry's check, the package's check and what the package needs
  # besides the libraries above (the help opens through xdg-open)
  desktop-file-utils lintian xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
