#!/usr/bin/env bash
# Builds the demo (installing the Debian packages it needs when they are missing) and runs it.
# Arguments go to the demo: ./run.sh /R switches the retrace wait off.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMARON_TESTS=OFF -DVELMARON_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target velmaron velmaron-capture data
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "velmaron: no display found; watch the demo as a video instead: build/velmaron-capture --video demo.mkv" >&2
    exit 1
fi
cd build
exec ./velmaron "$@"
