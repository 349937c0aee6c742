#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-system-dev libboost-thread-dev
  libtinyxml2-dev libfreetype-dev liblodepng-dev libqrcodegen-dev libdmtx-dev libstb-dev
  libzint-dev libpng-dev libzxing-dev libzbar-dev zlib1g-dev libdeflate-dev libtiff-dev
  libjsoncpp-dev libutfcpp-dev libxml2-dev python3-lxml openssl
  libssl-dev libengine-gost-openssl nlohmann-json3-dev
  openjdk-17-jdk-headless
  clang lld libclang-rt-14-dev
  fonts-dejavu-core
  zint zxing-cpp-tools zbar-tools dmtx-utils pngcheck libxml2-utils python3
  libgtk-3-dev libgtk2.0-dev chromium firefox-esr xvfb xauth xdotool
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "All packages present."
fi
