#!/usr/bin/env bash
# Installs the Debian packages the build and the program (and, with "test",
# the tests) need.
# Idempotent; skips apt entirely when everything is already there.
set -euo pipefail

BUILD_PKGS=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libopencv-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libavutil-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libgl-dev fonts-dejavu-core fonts-noto-color-emoji
)
TEST_PKGS=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils xclip
  openbox trayer xcompmgr ffmpeg imagemagick
  mingw-w64 g++-mingw-w64-x86-64-posix googletest wine wine64
)

pkgs=("${BUILD_PKGS[@]}")
if [[ "${1:-}" == "test" ]]; then
  pkgs+=("${TEST_PKGS[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
