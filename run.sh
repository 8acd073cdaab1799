#!/usr/bin/env bash
# Builds the demo (installing the Debian packages it needs when they are missing) and runs it.
# Arguments go to the demo: ./run.sh /R switches the retrace wait off.
# The package manager's and the build's output go to log files, shown only when a step fails.
# Without a display it says so before anything else, builds all the same, and names the
# recorder's command that shows the demo as a video instead.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")"
display=yes
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "velmaron: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); building" \
        "the recorder, to watch the demo as a video instead" >&2
    display=""
fi
scripts/deps.sh run
mkdir -p build
log=build/build.log
echo "Building the demo and the recorder in build/ (output in $log)" >&2
# The whole default target, so that `cmake --install build` finds everything it installs.
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMARON_TESTS=OFF -DVELMARON_BENCH=OFF &&
    cmake --build build -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the build failed; its output is above and in $log" >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    grep -A3 "warning:" "$log" >&2
fi
if [ -z "$display" ]; then
    echo "velmaron: no display; record the whole show (2:49, with its music) as a video of" \
        "about 225 MB in build/, which git ignores:" >&2
    echo "    build/velmaron-capture --video build/demo.mkv" >&2
    exit 1
fi
cd build
exec ./velmaron "$@"
