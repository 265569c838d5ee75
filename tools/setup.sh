#!/usr/bin/env bash
# Installs the Debian packages KIVO needs, once. Quiet when nothing is missing.
set -euo pipefail
packages=(g++ cmake make pkg-config zlib1g-dev libminizip-dev libgtk-3-dev libx11-dev libxext-dev libxrender-dev
          libsdl2-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth imagemagick libxtst6
          openbox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
