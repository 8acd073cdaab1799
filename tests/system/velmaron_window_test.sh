#!/usr/bin/env bash
# The real velmaron program in a real window on a private X server: the set-up screen is
# confirmed with Enter, one key press per part of the show leads to the closing text, and the
# program ends with exit code 0 and the closing text on standard output.
# Usage: velmaron_window_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Actions run in the order given, so they are listed in time order.
actions=(--shot 1.0:"$out/setup.png" --key 1.5:Return --shot 3.0:"$out/tunnel.png")
# Eight presses end the show's eight parts; the spare ones cover a slow start, where presses
# typed ahead are flushed between effects. Those after the end are not sent.
for i in $(seq 1 14); do
    actions+=(--key "$((2 + i)).5:space")
done
set +e
(cd "$build" && "$source/tests/host/run_under_xvfb.sh" --timeout 60 "${actions[@]}" \
    -- ./velmaron) >"$out/stdout" 2>"$out/stderr"
code=$?
set -e
if [ "$code" -ne 0 ]; then
    echo "velmaron ended with exit code $code" >&2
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
[ -s "$out/setup.png" ] && [ -s "$out/tunnel.png" ] || { echo "no screenshots" >&2; exit 1; }
echo "velmaron ran in a window and ended with the closing text"
