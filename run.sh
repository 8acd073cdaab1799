#!/usr/bin/env bash
# Builds the demo (installing the Debian packages it needs when they are missing) and runs it.
# Arguments go to the demo: ./run.sh /R switches the retrace wait off.
# The package manager's and the build's output go to log files, shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh run
mkdir -p build
log=build/build.log
echo "Building the demo and the recorder in build/ (output in $log)" >&2
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMARON_TESTS=OFF -DVELMARON_BENCH=OFF &&
    cmake --build build -j"$(nproc)" --target velmaron velmaron-capture data; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the build failed; its output is above and in $log" >&2
    exit 1
fi
if grep -q "warning:" "$log"; then
    grep -A3 "warning:" "$log" >&2
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "velmaron: no display found; watch the demo as a video instead: build/velmaron-capture --video demo.mkv" >&2
    exit 1
fi
cd build
exec ./velmaron "$@"
