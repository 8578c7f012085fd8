#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (root, or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev
  clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-inter fonts-noto-color-emoji
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev
  xvfb xauth openbox xdotool x11-utils imagemagick
  dbus-daemon at-spi2-core
  g++-mingw-w64-x86-64-posix wine64 wine
  valgrind time python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
