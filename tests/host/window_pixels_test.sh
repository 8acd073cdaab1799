#!/usr/bin/env bash
# The SDL host's window on a real X server (Xvfb) at the default size: a test picture in each
# of the three shapes the VGA shows (text mode 720x400, 320x200, 256x256 at 512/640 of the
# width), screenshot of the window, every source pixel checked to come out the same size and
# blended only at its edges. Plain nearest neighbour, asked for with VELMARON_FILTER, must fail
# the same check, so the check can tell. The window holds the picture until a key. Full
# screen and back (Alt+Enter twice, with no window manager) leaves the same picture.
# Usage: window_pixels_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
probe="$build/window_probe"

shoot() { # NAME W H FRACTION [FILTER [ACTION...]]
    local name=$1 filter=${5:-}
    local actions=("${@:6}")
    set +e
    VELMARON_FILTER=$filter "$source/tests/host/run_under_xvfb.sh" --timeout 30 \
        --stdout "$out/$name.stdout" --key-until 0.5:shift:presented --pause 1 \
        "${actions[@]}" --window-shot 0:"$out/$name.png" --key 0:space -- "$probe" "$2" "$3" "$4" \
        2>"$out/$name.stderr"
    local code=$?
    set -e
    if [ "$code" -ne 0 ] || [ ! -s "$out/$name.png" ]; then
        echo "$name: the probe ended with exit code $code or left no screenshot" >&2
        cat "$out/$name.stderr" >&2
        exit 1
    fi
}

failed=0
for mode in "text 720 400 1.0" "mode13h 320 200 1.0" "mode256 256 256 0.8"; do
    read -r name w h fraction <<<"$mode"
    shoot "$name" "$w" "$h" "$fraction"
    "$probe" --check "$out/$name.png" "$w" "$h" "$fraction" || failed=1
done
shoot full-screen-and-back 720 400 1.0 "" --key 0:alt+Return --pause 1 --key 0:alt+Return \
    --pause 1
"$probe" --check "$out/full-screen-and-back.png" 720 400 1.0 || failed=1
shoot nearest 720 400 1.0 nearest
if "$probe" --check "$out/nearest.png" 720 400 1.0 >/dev/null 2>&1; then
    echo "text mode with VELMARON_FILTER=nearest passed the check it must fail" >&2
    failed=1
fi
if [ -n "${WINDOW_PIXELS_KEEP:-}" ]; then cp "$out"/*.png "$WINDOW_PIXELS_KEEP"/; fi
exit "$failed"
