#!/usr/bin/env bash
# The real velmaron program in a real window on a private X server: the set-up screen is
# confirmed with Enter, a key press every second leads through the show to the closing text,
# the window then stays on the closing text until a key, and the program ends with exit code 0
# and the closing text on standard output.
# Usage: velmaron_window_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Actions run in the order given. Presses typed ahead are flushed between effects, so the
# presses go on, one a second, until the credits have been written; the window must then still
# be there two seconds later, on the closing text, and a key ends the program.
actions=(--shot 1.0:"$out/setup.png" --key 1.5:Return --shot 3.0:"$out/tunnel.png"
    --key-until 3.5:space:"Credits:" --pause 2 --window-shot 0:"$out/closing.png"
    --key 0:space)
set +e
(cd "$build" && "$source/tests/host/run_under_xvfb.sh" --timeout 90 --stdout "$out/stdout" \
    "${actions[@]}" -- ./velmaron) 2>"$out/stderr"
code=$?
set -e
if [ "$code" -ne 0 ]; then
    echo "velmaron ended with exit code $code" >&2
    cat "$out/stderr" >&2
    exit 1
fi
if grep -q "ended before the window-shot" "$out/stderr"; then
    echo "the window closed at the end instead of staying on the closing text" >&2
    cat "$out/stderr" >&2
    exit 1
fi
for line in "Read the .nfo file for more detail though." "Credits:" \
    " gfx, music and code - Quill of Velmaron"; do
    if ! grep -qxF -- "$line" "$out/stdout"; then
        echo "closing text line missing: '$line'" >&2
        cat "$out/stdout" >&2
        exit 1
    fi
done
[ -s "$out/setup.png" ] && [ -s "$out/tunnel.png" ] && [ -s "$out/closing.png" ] ||
    { echo "no screenshots" >&2; exit 1; }
if [ -n "${WINDOW_TEST_KEEP:-}" ]; then cp "$out"/*.png "$WINDOW_TEST_KEEP"/; fi
echo "velmaron ran in a window, stayed on the closing text and ended with a key"
