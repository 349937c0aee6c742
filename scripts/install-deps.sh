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
  libssl-dev softhsm2 opensc libengine-gost-openssl nlohmann-json3-dev asn1c
  openjdk-17-jdk-headless
  clang lld libclang-rt-14-dev
  fonts-dejavu-core
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-rus
  zint zxing-cpp-tools zbar-tools dmtx-utils pngcheck libxml2-utils python3
  socat poppler-utils
  libgtk-3-dev libgtk2.0-dev chromium firefox-esr xvfb xauth xdotool
)

# The Linux i386 configuration (cmake/i386.cmake): the 32-bit compiler runtime and the i386
# builds of the libraries its targets link. They install beside the x86-64 ones (Multi-Arch);
# apt may bring amd64 libraries shared with them (libc6, ...) up to the same version, and
# removes nothing.
PACKAGES_I386=(
  libtiff-dev libfreetype-dev liblodepng-dev libdmtx-dev libqrcodegen-dev libtinyxml2-dev
  libboost-system-dev libboost-thread-dev libjsoncpp-dev libgtk-3-dev libgtk2.0-dev
  libdeflate-dev libstb-dev zlib1g-dev libgtest-dev libgmock-dev
  libssl-dev libxml2-dev libtesseract5 liblept5
)
PACKAGES+=(g++-multilib)
for p in "${PACKAGES_I386[@]}"; do PACKAGES+=("$p:i386"); done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi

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

# Three i386 builds cannot be installed beside their amd64 twins: libengine-gost-openssl
# (Multi-Arch: same, but amd64 carries a rebuild, 3.0.1-2+b1, and i386 3.0.1-2), libsofthsm2
# (its softhsm2-common and /usr/lib/softhsm link are not Multi-Arch) and libtesseract-dev (not
# Multi-Arch; the build links the runtime libtesseract5:i386 with the shared headers instead).
# The first two are fetched with apt and only their i386 library folder is unpacked, where the
# i386 libcrypto and our token shim look for them.
I386_UNPACKED=(
  libengine-gost-openssl:/usr/lib/i386-linux-gnu/engines-3/gost.so
  libsofthsm2:/usr/lib/i386-linux-gnu/softhsm/libsofthsm2.so
)
for entry in "${I386_UNPACKED[@]}"; do
  pkg=${entry%%:*}
  file=${entry#*:}
  if [ ! -e "$file" ]; then
    echo "Unpacking the i386 library folder of $pkg"
    work=$(mktemp -d)
    (cd "$work" && apt-get download -qq "$pkg:i386" && dpkg-deb -x ./*.deb root)
    $SUDO cp -a "$work/root/usr/lib/i386-linux-gnu/." /usr/lib/i386-linux-gnu/
    rm -rf "$work"
  fi
done
