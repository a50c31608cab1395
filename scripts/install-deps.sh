#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
# --windows adds what the Windows build and its tests under Wine need.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake pkg-config git
  clang-14 libclang-rt-14-dev llvm-14  # fuzz targets and checked builds; llvm-14 names lines in reports
  libboost-dev nlohmann-json3-dev zlib1g-dev libqrencode-dev libssl-dev libisal-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  curl wrk nginx-light python3 nodejs
  chromium xvfb xauth xdotool x11-utils imagemagick openbox wmctrl xclip strace desktop-file-utils
  unzip p7zip-full libarchive-tools librsvg2-bin zbar-tools slowhttptest
  zip openjdk-17-jdk-headless
  webkit2gtk-driver iproute2  # page tests in WebKit; a phone's link in network namespaces
  vde-switch vde-wirefilter  # a round trip added to that link (bench/batch_link.mjs, DELAY_MS)
  wget aria2  # resuming and parallel-range downloads of a folder
  dpkg-dev fonts-dejavu-core fonts-droid-fallback  # the Debian package and what it depends on
)
if [ "${1:-}" = --windows ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 nsis icoutils
    dpkg-dev bzip2  # the source package of libqrencode, cross-built by scripts/build-windows.sh
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

# nodejs from the machine's own source carries npm; Debian's separate npm package conflicts with it.
# The page tests drive Debian's Chromium through playwright-core; no browser is downloaded.
if [ ! -d "$root/tests/pages/node_modules/playwright-core" ]; then
  (cd "$root/tests/pages" && npm ci --no-audit --no-fund --silent)
fi
