#!/usr/bin/env bash
# An install into a temporary prefix: the programs, data, .nfo and manual pages land there,
# and the installed recorder, started from another folder, finds its data and records a
# second of the demo.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
prefix=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'rm -rf "$prefix" "$elsewhere"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmaron bin/velmaron-capture share/velmaron/velmaron.000 share/velmaron/velmaron.001 \
    share/velmaron/velmaron.nfo share/man/man6/velmaron.6 share/man/man1/velmaron-capture.1; do
    [ -s "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
cd "$elsewhere"
"$prefix/bin/velmaron-capture" --until 1 --wav one.wav -q >/dev/null
# One second of 16-bit stereo at 44100 Hz after the 44-byte header.
size=$(stat -c %s one.wav)
[ "$size" -eq $((44 + 44100 * 4)) ] || { echo "one.wav has $size bytes" >&2; exit 1; }
"$prefix/bin/velmaron-capture" --version | grep -q "$2" || { echo "wrong version" >&2; exit 1; }
echo "installed into a prefix; the recorder found its data from another folder"
