#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when some are missing. Works as root or
# through sudo; safe to run again.
#
#     scripts/deps.sh run             what building and running the demo and the recorder need
#     scripts/deps.sh                 that and what the tests, benchmarks, sanitizers and fuzzing add
#     scripts/deps.sh --only PKG...   just the packages named (the package and web scripts' own)
#
# Says in one line what it installs; apt-get's own output goes to a log file
# (VELMARON_DEPS_LOG, default /tmp/velmaron-deps.log), shown only when it fails.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
run_packages=(
    build-essential cmake pkg-config
    libsdl2-dev libopenmpt-dev libpng-dev zlib1g-dev
    ffmpeg
)
test_packages=(
    git
    libgtest-dev libgmock-dev libbenchmark-dev
    libxmp-dev sox xvfb xauth openmpt123 xmp time
    imagemagick xdotool
    clang libclang-rt-dev llvm
)
case "${1:-all}" in
run) packages=("${run_packages[@]}") ;;
all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
--only)
    shift
    packages=("$@")
    ;;
*)
    echo "usage: scripts/deps.sh [run | --only PACKAGE...]" >&2
    exit 64
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
log=${VELMARON_DEPS_LOG:-/tmp/velmaron-deps.log}
echo "Installing Debian packages: ${missing[*]} (apt-get's output in $log)" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "scripts/deps.sh: installing the packages failed; apt-get's output is above and in $log" >&2
    exit 1
fi
