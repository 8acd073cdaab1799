#!/usr/bin/env bash
# Installs the Debian packages the project builds and runs with, only when some are missing.
# Works as root or through sudo; safe to run again.
set -euo pipefail
packages=(
    build-essential cmake pkg-config git
    libsdl2-dev libopenmpt-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    console-setup-linux
    ffmpeg sox xvfb xauth openmpt123 xmp libxmp-dev time
    imagemagick xdotool
    clang libclang-rt-dev llvm
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing Debian packages: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
