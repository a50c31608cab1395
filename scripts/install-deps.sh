#!/usr/bin/env bash
# Installs from Debian's packages what Dropvane needs. Safe to run again.
#   --run      only what building and running the program need (scripts/run.sh)
#   (nothing)  that, and every test tool (scripts/test.sh)
#   --windows  that, and what the Windows build and its tests under Wine need
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
set_name="${1:-}"

packages=(
  build-essential cmake pkg-config
  libboost-dev nlohmann-json3-dev zlib1g-dev libqrencode-dev libssl-dev libisal-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  curl  # the anywhere link fetches the connector and asks the relay through it
  libglib2.0-bin xdg-utils  # gdbus and xdg-open: "Show in folder", the firewall's facts, opening a link
  fonts-dejavu-core fonts-droid-fallback  # the window's fonts, as the Debian package depends on them
  libayatana-appindicator3-1  # the icon in the notification area (opened at run time; the package recommends it)
)
if [ "$set_name" != --run ]; then
  packages+=(
    git
    clang-14 libclang-rt-14-dev llvm-14  # fuzz targets and checked builds; llvm-14 names lines in reports
    libgtest-dev libgmock-dev
    wrk nginx-light python3 nodejs
    chromium xvfb xauth xdotool x11-utils imagemagick openbox wmctrl xclip strace desktop-file-utils
    unzip p7zip-full libarchive-tools librsvg2-bin zbar-tools slowhttptest
    zip openjdk-17-jdk-headless
    dbus-daemon python3-gi  # a session bus of the window tests' own, with a fake notification area on it
    webkit2gtk-driver iproute2  # page tests in WebKit; a phone's link in network namespaces
    vde-switch vde-wirefilter  # a round trip added to that link (bench/batch_link.mjs, DELAY_MS)
    wget aria2  # resuming and parallel-range downloads of a folder
    dpkg-dev  # the Debian package
  )
fi
if [ "$set_name" = --windows ]; then
  packages+=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 nsis icoutils
    trayer  # a notification area on the test display, into which Wine docks the program's icon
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
# Installed again whenever the lock file differs from the one last installed.
pages="$root/tests/pages"
if [ "$set_name" != --run ] && ! cmp -s "$pages/package-lock.json" "$pages/node_modules/.installed-lock.json"; then
  (cd "$pages" && npm ci --no-audit --no-fund --silent && cp package-lock.json node_modules/.installed-lock.json)
fi
