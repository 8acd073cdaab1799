#!/usr/bin/env bash
# ./run.sh as a newcomer meets it without a display, in a copy of the source tree: it says
# there is no display before it builds, builds, names the recorder's command with the video's
# size and folder (a folder git ignores), and that command, cut short, writes the video there;
# then `cmake --install build --prefix P` works on what it built, with the menu entry naming
# P's program.
# Usage: run_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
# The files git has or would take (tracked and new ones), not build folders or recordings.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -t "$tree" 2>/dev/null || true)
[ -x "$tree/run.sh" ] || { echo "no run.sh in the copy" >&2; exit 1; }

code=0
(cd "$tree" && env -u DISPLAY -u WAYLAND_DISPLAY ./run.sh >"$work/out" 2>"$work/err") || code=$?
fail() {
    echo "$1; run.sh's standard error:" >&2
    cat "$work/err" >&2
    exit 1
}
[ "$code" -eq 1 ] || fail "run.sh ended with $code, not 1"
head -1 "$work/err" | grep -q "^velmaron: no display found" || fail "the first line is not about the display"
grep -q "about [0-9]* MB in build/" "$work/err" || fail "no size and folder of the video"
command=$(sed -n 's/^    \(build\/velmaron-capture .*\)$/\1/p' "$work/err")
[ "$command" = "build/velmaron-capture --video build/demo.mkv" ] || fail "suggested: '$command'"
(cd "$tree" && git init -q && git check-ignore -q build/demo.mkv && git check-ignore -q demo.mkv) ||
    fail "git does not ignore the recordings"
# The command as suggested, from the clone's top, cut to half a second.
(cd "$tree" && $command --until 0.5 -q >/dev/null) || fail "the suggested command failed"
[ -s "$tree/build/demo.mkv" ] || fail "no build/demo.mkv"

prefix=$work/prefix
cmake --install "$tree/build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; echo "the install after run.sh failed" >&2; exit 1; }
for f in bin/velmaron bin/velmaron-capture share/man/man6/velmaron.6.gz \
    share/man/man1/velmaron-capture.1.gz share/doc/velmaron/changelog.gz \
    share/icons/hicolor/48x48/apps/velmaron.png; do
    [ -s "$prefix/$f" ] || { echo "not installed after run.sh: $f" >&2; exit 1; }
done
exec_line=$(grep '^Exec=' "$prefix/share/applications/velmaron.desktop")
[ "$exec_line" = "Exec=$prefix/bin/velmaron" ] || { echo "menu entry: $exec_line" >&2; exit 1; }
echo "run.sh without a display: said first, the recorder's command works; the install works"
