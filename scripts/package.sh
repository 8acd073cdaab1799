#!/usr/bin/env bash
# Builds the Debian package velmaron_<version>_<arch>.deb from a clean Release build of what it
# holds, with CPack's DEB generator, into build-package/ (or the folder given with --build-dir),
# and prints the package's path as its last line. Installs the Debian packages it needs when
# some are missing.
#
# The package is reproducible: the same commit gives the same bytes. Time stamps inside it are
# the commit's time (SOURCE_DATE_EPOCH, unless already set), the compiler sees the source and
# build folders under fixed names, and the build starts from an empty folder.
#
# Usage: scripts/package.sh [--build-dir DIR] [CMAKE_OPTION]...
#   e.g. scripts/package.sh -DVELMARON_WERROR=ON
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$source_dir/build-package
if [ "${1:-}" = "--build-dir" ]; then
    [ $# -ge 2 ] || { echo "package.sh: --build-dir needs a folder" >&2; exit 2; }
    build_dir=$(realpath -m "$2")
    shift 2
fi
case "$build_dir" in
"$source_dir" | / | "") echo "package.sh: will not build in $build_dir" >&2; exit 2 ;;
esac

# What the build needs, no test tools; then dpkg-shlibdeps (dpkg-dev), which works out the
# libraries the programs need, and file, with which CPack finds the programs among the
# packaged files.
"$source_dir/scripts/deps.sh" run
"$source_dir/scripts/deps.sh" --only dpkg-dev file

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
        if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
            echo "package.sh: the work tree differs from its commit; this package is not" \
                "that commit's" >&2
        fi
    else
        echo "package.sh: not a git checkout and no SOURCE_DATE_EPOCH; using the time now" >&2
        SOURCE_DATE_EPOCH=$(date +%s)
    fi
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

# Debian's hardening flags, without debugging information (the programs are stripped), and
# with both folders under fixed names so that no path of this machine ends up in a program.
buildflags() {
    (cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
prefix_maps="-ffile-prefix-map=$source_dir=. -ffile-prefix-map=$build_dir=build"
cppflags=$(buildflags CPPFLAGS)
cflags="$(buildflags CFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /g') $cppflags $prefix_maps"
cxxflags="$(buildflags CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /g') $cppflags $prefix_maps"
ldflags=$(buildflags LDFLAGS)

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
rm -rf "$build_dir"
echo "package.sh: Release build in $build_dir" >&2
CFLAGS=$cflags CXXFLAGS=$cxxflags LDFLAGS=$ldflags \
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVELMARON_GAMES_LAYOUT=ON -DVELMARON_TESTS=OFF -DVELMARON_BENCH=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
# Only what the package holds is built, not the whole default target (the soundtrack's
# measuring program, the library's preview): the install, which CPack runs, then asks for no
# more. A file it lacks would fail the install, and so the script.
cmake --build "$build_dir" -j"$jobs" --target velmaron velmaron-capture data velmaron_icons \
    compressed_documents >"$build_dir/build.log" 2>&1 ||
    { cat "$build_dir/build.log" >&2; exit 1; }
if grep -q "warning:" "$build_dir/build.log"; then
    grep -B2 -A6 "warning:" "$build_dir/build.log" >&2
    echo "package.sh: the build gave warnings (see $build_dir/build.log)" >&2
fi
(cd "$build_dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$build_dir/cpack.log" >&2; exit 1; }
deb=$(find "$build_dir" -maxdepth 1 -name 'velmaron_*.deb')
if [ "$(echo "$deb" | wc -l)" -ne 1 ] || [ ! -s "$deb" ]; then
    echo "package.sh: no package in $build_dir" >&2
    exit 1
fi
echo "$deb"
