#!/usr/bin/env bash
# An install into a temporary prefix: the programs, data, .nfo, manual pages, documents, menu
# entry (naming the program at that prefix) and icons land there, and the installed recorder,
# started from another folder, finds its data and records a second of the demo.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
prefix=$(mktemp -d)
elsewhere=$(mktemp -d)
trap 'rm -rf "$prefix" "$elsewhere"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmaron bin/velmaron-capture share/velmaron/velmaron.000 share/velmaron/velmaron.001 \
    share/velmaron/velmaron.nfo share/man/man6/velmaron.6.gz share/man/man1/velmaron-capture.1.gz \
    share/doc/velmaron/README.md share/doc/velmaron/LICENSE share/doc/velmaron/copyright \
    share/doc/velmaron/changelog.gz share/applications/velmaron.desktop; do
    [ -s "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
gzip -t "$prefix"/share/man/man*/velmaron*.gz "$prefix/share/doc/velmaron/changelog.gz"
# The menu entry names the program where this install put it, whatever prefix the build was
# configured for; under DESTDIR (as a package is staged) the prefix without the staging folder.
staged=$(mktemp -d)
trap 'rm -rf "$prefix" "$elsewhere" "$staged"' EXIT
DESTDIR=$staged cmake --install "$build" --prefix /opt/velmaron-test >/dev/null
for entry in "$prefix/share/applications/velmaron.desktop=$prefix/bin/velmaron" \
    "$staged/opt/velmaron-test/share/applications/velmaron.desktop=/opt/velmaron-test/bin/velmaron"; do
    file=${entry%%=*}
    exec_line=$(grep '^Exec=' "$file" || true)
    [ "$exec_line" = "Exec=${entry#*=}" ] || { echo "$file: '$exec_line', not Exec=${entry#*=}" >&2; exit 1; }
done
# The icons: the ball on a transparent ground, at each size.
for size in 48 64 128; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/velmaron.png
    [ -s "$icon" ] || { echo "not installed: $icon" >&2; exit 1; }
    got=$(convert "$icon" -format "%w %h %[channels] %[fx:p{0,0}.a] %[fx:p{w/2,h/2}.a]" info:)
    [ "$got" = "$size $size srgba 0 1" ] || { echo "icon $size: $got" >&2; exit 1; }
done
cd "$elsewhere"
"$prefix/bin/velmaron-capture" --until 1 --wav one.wav -q >/dev/null
# One second of 16-bit stereo at 44100 Hz after the 44-byte header.
size=$(stat -c %s one.wav)
[ "$size" -eq $((44 + 44100 * 4)) ] || { echo "one.wav has $size bytes" >&2; exit 1; }
"$prefix/bin/velmaron-capture" --version | grep -q "$2" || { echo "wrong version" >&2; exit 1; }
echo "installed into a prefix; the recorder found its data from another folder"
