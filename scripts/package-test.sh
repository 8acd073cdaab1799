#!/usr/bin/env bash
# The Debian package, tested as people use it: built twice from the same sources (the same
# bytes both times), checked by lintian (no error) and desktop-file-validate, installed with
# apt-get, run from an empty folder (the recorder) and by its menu entry's command (the demo,
# in a window on a private X server), its manual pages found by man, then purged, after which
# nothing of it may remain. The package is purged on every way out, failures included, and so
# is anything apt installed along with it, so the machine is left as it was found.
# Installs the Debian packages it needs when some are missing.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
echo "=== Debian package (scripts/package-test.sh) ==="

fail() {
    echo "package-test: $*" >&2
    exit 1
}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_options=(-y -qq -o DPkg::Lock::Timeout=300)

"$source_dir/scripts/deps.sh"
"$source_dir/scripts/deps.sh" --only dpkg-dev file lintian desktop-file-utils man-db xvfb xauth \
    xdotool imagemagick
if dpkg-query -W -f='${Status}' velmaron 2>/dev/null | grep -q "installed"; then
    fail "velmaron is already installed on this machine; this test installs and purges it," \
        "so it leaves that one alone and stops"
fi

work=$(mktemp -d)
chmod 755 "$work" # apt reads the package as its own unprivileged user
installed=false
cleanup() {
    local status=$?
    if $installed; then
        $sudo apt-get purge "${apt_options[@]}" velmaron >/dev/null 2>&1 || true
    fi
    if [ -s "$work/along" ]; then
        # What apt installed along with the package goes too (and nothing else: other work
        # on this machine may install packages meanwhile).
        mapfile -t extra <"$work/along"
        if [ ${#extra[@]} -gt 0 ]; then
            echo "package-test: purging what came with the package: ${extra[*]}" >&2
            $sudo apt-get purge "${apt_options[@]}" "${extra[@]}" >/dev/null 2>&1 || true
        fi
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Built twice, in two folders, from the same sources: the same bytes.
deb=$("$source_dir/scripts/package.sh" -DVELMARON_WERROR=ON | tail -n1)
again=$("$source_dir/scripts/package.sh" --build-dir "$work/again" -DVELMARON_WERROR=ON | tail -n1)
first_sum=$(sha256sum <"$deb")
[ "$first_sum" = "$(sha256sum <"$again")" ] ||
    fail "two builds of the same sources gave different packages: $deb and $again"
echo "built $(basename "$deb") twice, the same bytes: ${first_sum%% *}"
rm -rf "$work/again"

# What the package holds and declares.
dpkg-deb -c "$deb" >"$work/listing"
awk '{ print $6 }' "$work/listing" | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/contents"
for f in /usr/games/velmaron /usr/games/velmaron-capture /usr/bin/velmaron-capture \
    /usr/share/games/velmaron/velmaron.000 /usr/share/games/velmaron/velmaron.001 \
    /usr/share/games/velmaron/velmaron.nfo /usr/share/man/man6/velmaron.6.gz \
    /usr/share/man/man1/velmaron-capture.1.gz /usr/share/doc/velmaron/README.md \
    /usr/share/doc/velmaron/LICENSE /usr/share/doc/velmaron/copyright \
    /usr/share/doc/velmaron/changelog.gz /usr/share/applications/velmaron.desktop \
    /usr/share/icons/hicolor/48x48/apps/velmaron.png /usr/share/icons/hicolor/64x64/apps/velmaron.png \
    /usr/share/icons/hicolor/128x128/apps/velmaron.png; do
    grep -qxF "$f" "$work/contents" || fail "not in the package: $f"
done
grep -qF './usr/bin/velmaron-capture -> ../games/velmaron-capture' "$work/listing" ||
    fail "/usr/bin/velmaron-capture is not a link to /usr/games/velmaron-capture"
for want in "Section: games" "Recommends: ffmpeg"; do
    dpkg-deb -f "$deb" "${want%%:*}" | grep -qxF "${want#*: }" || fail "control field not $want"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libopenmpt0 libpng16-16 libsdl2-2.0-0 zlib1g; do
    [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$work/unpacked"
desktop-file-validate "$work/unpacked/usr/share/applications/velmaron.desktop"

# lintian: no error. Its warnings are printed for the reader.
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
if [ "$lintian_status" -ne 0 ] || grep -q '^E:' "$work/lintian.log"; then
    fail "lintian found errors"
fi
echo "lintian: no error"

# Installed as people install it.
cp "$deb" "$work/"
# The packages apt is about to install along with this one, if any.
(cd "$work" && apt-get install -s --no-install-recommends "./$(basename "$deb")" 2>/dev/null) |
    awk '$1 == "Inst" && $2 != "velmaron" { print $2 }' >"$work/along" ||
    fail "apt-get cannot install $(basename "$deb") here"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/existed-before"
installed=true
(cd "$work" && $sudo apt-get install "${apt_options[@]}" --no-install-recommends \
    "./$(basename "$deb")" >"$work/apt.log" 2>&1) || { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L velmaron | grep -vx '/\.' | sort >"$work/listed"
sort "$work/contents" | diff - "$work/listed" >/dev/null ||
    fail "dpkg -L differs from the package's contents"

# The recorder, from an empty folder: it finds its data in /usr/share/games/velmaron and its
# picture is the one the build folder's recorder takes there.
mkdir "$work/empty" "$work/reference"
(cd "$work/empty" && PATH=/usr/bin:/bin velmaron-capture --shot 30 x.png -q >/dev/null) ||
    fail "velmaron-capture --shot 30 x.png failed in an empty folder"
(cd "$work/reference" && "$(dirname "$deb")/velmaron-capture" --data "$(dirname "$deb")" \
    --shot 30 x.png -q >/dev/null)
cmp -s "$work/empty/x.png" "$work/reference/x.png" ||
    fail "the installed recorder's picture at 30 s differs from the build's"
[ "$(ls "$work/empty")" = "x.png" ] || fail "the recorder left more than x.png: $(ls "$work/empty")"
echo "installed velmaron-capture: the picture at 30 s from an empty folder"

# The manual pages.
[ "$(man -w velmaron)" = /usr/share/man/man6/velmaron.6.gz ] || fail "man -w velmaron: $(man -w velmaron)"
[ "$(man -w velmaron-capture)" = /usr/share/man/man1/velmaron-capture.1.gz ] ||
    fail "man -w velmaron-capture"

# The menu entry's command, as a desktop starts it: no terminal (no standard input, output to
# files), from the home folder, with only the session's own environment. The set-up screen is
# confirmed with Enter and a key press a second leads through the show to the closing text; the
# window then stays on it until one more key.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/velmaron.desktop)
if [ -z "$exec_line" ] || [[ "$exec_line" == *%* ]]; then fail "menu entry: Exec=$exec_line"; fi
read -r -a exec_words <<<"$exec_line" # split into words as a desktop does
mkdir "$work/home"
actions=(--key 1.5:Return --key-until 2.5:space:"Credits:" --pause 1 --key 0:space)
set +e
(cd "$work/home" && env -i HOME="$work/home" PATH=/usr/bin:/bin \
    "$source_dir/tests/host/run_under_xvfb.sh" --timeout 60 --stdout "$work/menu.out" \
    "${actions[@]}" -- "${exec_words[@]}" </dev/null 2>"$work/menu.err")
code=$?
set -e
[ "$code" -eq 0 ] || { cat "$work/menu.err" >&2; fail "the menu entry's command ended with $code"; }
grep -qxF " gfx, music and code - Quill of Velmaron" "$work/menu.out" ||
    { cat "$work/menu.out" >&2; fail "the menu entry's run did not reach the closing text"; }
[ -z "$(ls -A "$work/home")" ] || fail "the demo left files in the home folder: $(ls -A "$work/home")"
echo "installed velmaron: the menu entry's command ran to the closing text"

# Purged, nothing of it remains: every path it listed is gone, except folders that were
# there before it came.
$sudo apt-get purge "${apt_options[@]}" velmaron >/dev/null
installed=false
left=()
while read -r path; do
    if { [ -e "$path" ] || [ -L "$path" ]; } && ! grep -qxF "$path" "$work/existed-before"; then
        left+=("$path")
    fi
done <"$work/listed"
[ ${#left[@]} -eq 0 ] || fail "left after apt-get purge: ${left[*]}"
state=$(dpkg-query -W -f='${db:Status-Status}' velmaron 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "velmaron is still $state"
echo "purged: nothing of the package remains"
