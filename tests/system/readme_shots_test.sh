#!/usr/bin/env bash
# The README's pictures are what the recorder makes now: every shot of docs/shots/shots.txt
# recorded again and compared with its PNG pixel for pixel; every PNG there is listed, and
# the README shows every listed one. With VELMARON_UPDATE_SHOTS=1 the recordings replace the
# PNGs instead.
# Usage: readme_shots_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
shots=$source_dir/docs/shots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "$1" >&2
    failures=$((failures + 1))
}

names=()
declare -A time_of scale_of
while read -r name time scale rest; do
    [ -z "$name" ] || [[ "$name" == \#* ]] && continue
    [ -n "$scale" ] && [ -z "$rest" ] || { fail "shots.txt: a line is not NAME TIME SCALE: $name"; continue; }
    names+=("$name")
    time_of[$name]=$time
    scale_of[$name]=$scale
done <"$shots/shots.txt"
[ ${#names[@]} -gt 0 ] || { echo "shots.txt lists no shot" >&2; exit 1; }

# One recording a scale, every shot of that scale in it.
for scale in $(printf '%s\n' "${scale_of[@]}" | sort -u); do
    args=()
    for name in "${names[@]}"; do
        [ "${scale_of[$name]}" = "$scale" ] && args+=(--shot "${time_of[$name]}" "$work/$name.png")
    done
    "$build/velmaron-capture" --data "$build" --scale "$scale" --tail 5 -q "${args[@]}" >/dev/null
done

for name in "${names[@]}"; do
    if [ "${VELMARON_UPDATE_SHOTS:-}" = 1 ]; then
        cp "$work/$name.png" "$shots/$name.png"
        continue
    fi
    [ -f "$shots/$name.png" ] || { fail "docs/shots/$name.png is missing"; continue; }
    # Pixels, not bytes: another zlib may pack the same picture otherwise.
    differ=$(compare -metric AE "$shots/$name.png" "$work/$name.png" null: 2>&1) ||
        fail "docs/shots/$name.png (${time_of[$name]}, scale ${scale_of[$name]}): $differ pixels differ from a recording now"
    grep -qF "docs/shots/$name.png" "$source_dir/README.md" || fail "the README does not show docs/shots/$name.png"
done
for png in "$shots"/*.png; do
    name=$(basename "$png" .png)
    [ -n "${time_of[$name]:-}" ] || fail "docs/shots/$name.png is not in shots.txt"
done
[ "$failures" -eq 0 ] || exit 1
if [ "${VELMARON_UPDATE_SHOTS:-}" = 1 ]; then
    echo "wrote ${#names[@]} pictures into $shots"
else
    echo "${#names[@]} pictures of the README are what the recorder makes"
fi
