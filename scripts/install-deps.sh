#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libboost-dev nlohmann-json3-dev zlib1g-dev libqrencode-dev libssl-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  curl wrk nginx-light python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
