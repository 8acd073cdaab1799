#!/usr/bin/env bash
# Builds Velmaron for 64-bit Windows on an x86-64 Debian machine with MinGW-w64, tests it under
# wine and makes the release zip:
#
#   1. installs the cross compiler, wine, Xvfb and zip through scripts/deps.sh;
#   2. builds SDL2, libopenmpt, libxmp, zlib, libpng and GoogleTest as static Windows libraries
#      from Debian's own sources of the versions installed here (fetched with apt-get source
#      through a deb-src list of its own), once, into BUILD_DIR/deps: kept until those versions
#      or the recipe change;
#   3. builds with cmake/toolchain-windows.cmake into BUILD_DIR/build, warnings as errors,
#      Release, statically linked: the .exe files need no DLLs;
#   4. runs ctest there under wine, in the wine prefix BUILD_DIR/wine, without the tests of
#      the Linux scripts and window and those that need a Windows ffmpeg or an X display
#      (named when they are left out, with the reason);
#   5. records the whole show's trace and WAV with velmaron-capture.exe under wine and with a
#      native velmaron-capture (BUILD_DIR/native, or NATIVE_DIR: a native build folder, which
#      is configured when it is not yet) and compares them byte for byte; runs the tools with
#      names outside ASCII, which must make the native data files;
#   6. runs velmaron.exe under wine in a window on Xvfb, from the set-up screen through the
#      show to the closing text, and ends it with a key: it must end with exit code 0;
#   7. makes BUILD_DIR/velmaron-VERSION-win64.zip (the programs, the tools, the data files,
#      velmaron.nfo and README.txt), reproducibly: the programs and the zip are built a second
#      time in BUILD_DIR/again and must be the same bytes. Unpacked, its programs must need no
#      DLL beyond Windows' own, and its recorder, started from another folder, must record the
#      same show.
#
# Usage: scripts/cross-windows.sh [BUILD_DIR] [-- CTEST_ARGUMENT...]
#   BUILD_DIR defaults to build-windows beside scripts/; arguments after -- go to ctest, e.g.
#   -- -R VgaTest to run only some tests.
# JOBS sets the parallel jobs (default: the number of cores, at most 6). SOURCE_DATE_EPOCH sets
# the zip's time stamps (default: the last commit's time). Ends with 1 when a step fails.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
--) ;;
-*)
    usage >&2
    exit 64
    ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-windows"
if [ $# -gt 0 ] && [ "$1" != -- ]; then
    build="$1"
    shift
fi
ctest_args=()
if [ $# -gt 0 ]; then
    [ "$1" = -- ] || {
        usage >&2
        exit 64
    }
    shift
    ctest_args=("$@")
fi
mkdir -p "$build"
build="$(cd "$build" && pwd)"
cores="$(nproc)"
jobs="${JOBS:-$((cores < 6 ? cores : 6))}"
deps="$build/deps"
prefix="$deps/prefix"
cross="$build/build"
native="${NATIVE_DIR:-$build/native}"
mingw=x86_64-w64-mingw32
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server keeps its socket under TMPDIR: /tmp for every program of the prefix, as in the
# toolchain's emulator, so that all reach the same server.
wine() { TMPDIR=/tmp command wine "$@"; }
wineboot() { TMPDIR=/tmp command wineboot "$@"; }
wineserver() { TMPDIR=/tmp command wineserver "$@"; }

say() { echo "cross-windows: $*" >&2; }
fail() {
    say "error: $*"
    exit 1
}
# shellcheck source=scripts/debian-sources.sh
. "$root/scripts/debian-sources.sh"

start_time="$(date +%s)"
# --- Host tools (step 1) -----------------------------------------------------------------------
"$root/scripts/deps.sh"
"$root/scripts/deps.sh" --only g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine \
    wine64 dpkg-dev xvfb xdotool zip unzip
for tool in $mingw-gcc-posix $mingw-g++-posix wine Xvfb xdotool zip unzip; do
    type -P "$tool" >/dev/null || fail "$tool is missing"
done

# --- The static libraries (step 2) -------------------------------------------------------------
# Source package and the binary package whose installed version it is built at.
libraries=(zlib:zlib1g-dev libpng1.6:libpng-dev libsdl2:libsdl2-dev libopenmpt:libopenmpt-dev
    libxmp:libxmp-dev googletest:libgtest-dev)
versions=""
for entry in "${libraries[@]}"; do
    version="$(debian_installed_version "${entry#*:}")"
    [ -n "$version" ] || fail "${entry#*:} must be installed (scripts/deps.sh)"
    versions+=" ${entry%%:*}=$version"
done
# The recipe's own revision: a change of the flags below builds them all again.
recipe=2
compiler="$($mingw-g++-posix -dumpfullversion)"
stamp="$prefix/.built-r$recipe-$(echo "$versions $compiler" | md5sum | cut -c1-12)"

# The one source folder of package NAME in $deps/src.
source_dir() {
    local dir
    dir="$(find "$deps/src" -maxdepth 1 -type d -name "$1-*" | head -1)"
    [ -n "$dir" ] || fail "no source folder for $1"
    echo "$dir"
}

# Runs COMMAND... in folder DIR, its output in $deps/logs/NAME.log, shown in part on failure.
logged() {
    local name=$1 dir=$2
    shift 2
    if ! (cd "$dir" && "$@") >>"$deps/logs/$name.log" 2>&1; then
        tail -20 "$deps/logs/$name.log" >&2
        fail "building $name failed; see $deps/logs/$name.log"
    fi
}

# An autotools library for Windows: static only, at -O2 without debugging information.
autotools_library() {
    local name=$1 dir
    shift
    dir="$(source_dir "$name")"
    say "building $name for Windows"
    logged "$name" "$dir" env CC="$mingw-gcc-posix" CXX="$mingw-g++-posix" CFLAGS="-O2" \
        CXXFLAGS="-O2" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        ./configure --host=$mingw --prefix="$prefix" --disable-shared --enable-static "$@"
    logged "$name" "$dir" make -j"$jobs"
    logged "$name" "$dir" make install
}

# Everything is static, so what a library needs privately goes into Libs and Requires; SDL's
# own main (SDL2main, -mwindows) is left out: the programs are console programs with a main
# of their own.
fix_pkgconfig() {
    local pc
    for pc in "$prefix"/lib/pkgconfig/*.pc; do
        awk '
            /^Libs:/ { libs = $0; next }
            /^Libs.private:/ { sub(/^Libs.private:/, ""); private = private " " $0; next }
            /^Requires:/ { requires = $0; next }
            /^Requires.private:/ { sub(/^Requires.private:/, ""); rprivate = rprivate " " $0; next }
            { print }
            END {
                if (libs == "") libs = "Libs:"
                print libs private
                if (requires != "" || rprivate != "") {
                    if (requires == "") requires = "Requires:"
                    print requires rprivate
                }
            }' "$pc" >"$pc.new"
        mv "$pc.new" "$pc"
    done
    sed -i -e '/^Cflags:/ s/ -Dmain=SDL_main/ -DSDL_MAIN_HANDLED/' \
        -e '/^Libs:/ { s/ -lmingw32//; s/ -lSDL2main//; s/ -mwindows// }' "$prefix/lib/pkgconfig/sdl2.pc"
    # libxmp's header declares its functions imported from a DLL unless told otherwise.
    grep -q BUILDING_STATIC "$prefix/lib/pkgconfig/libxmp.pc" ||
        sed -i '/^Cflags:/ s/$/ -DBUILDING_STATIC/' "$prefix/lib/pkgconfig/libxmp.pc"
    rm -f "$prefix"/lib/*.la
}

# The wine prefix the programs and tests run in, made meanwhile.
prefix_maker=""
if [ ! -f "$WINEPREFIX/.made" ]; then
    say "making the wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    (wineboot -i && wineserver -w) >"$build/wineboot.log" 2>&1 &
    prefix_maker=$!
fi

if [ ! -f "$stamp" ]; then
    libs_start="$(date +%s)"
    rm -rf "$deps/src" "$deps/logs" "$prefix"
    mkdir -p "$deps/logs" "$prefix"
    for entry in $versions; do
        say "fetching the source of ${entry%%=*} ${entry#*=}"
        debian_fetch_source "$deps/apt" "$deps/src" "${entry%%=*}" "${entry#*=}" --same-upstream
    done

    zsrc="$(source_dir zlib)"
    say "building zlib for Windows"
    logged zlib "$zsrc" env CHOST=$mingw CC="$mingw-gcc-posix" CFLAGS="-O2" \
        ./configure --static --prefix="$prefix"
    logged zlib "$zsrc" make -j"$jobs" libz.a
    logged zlib "$zsrc" make install

    googletest() {
        local gsrc
        gsrc="$(source_dir googletest)"
        say "building googletest for Windows"
        logged googletest "$gsrc" cmake -S . -B build-windows -DCMAKE_SYSTEM_NAME=Windows \
            -DCMAKE_C_COMPILER="$mingw-gcc-posix" -DCMAKE_CXX_COMPILER="$mingw-g++-posix" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
        logged googletest "$gsrc" cmake --build build-windows -j"$jobs"
        logged googletest "$gsrc" cmake --install build-windows
    }
    # The rest need nothing of one another (libpng only zlib, above), so they build in two
    # lanes at once: a configure script runs its many checks on one core, and the other lane
    # keeps the rest busy meanwhile. libopenmpt, the longest, has a lane nearly to itself.
    (
        autotools_library libpng1.6
        autotools_library libsdl2
        autotools_library libxmp
    ) &
    lane_a=$!
    (
        # Only what the demo plays: an S3M module, no compressed samples.
        autotools_library libopenmpt --disable-openmpt123 --disable-examples --disable-tests \
            --disable-doxygen-doc --without-zlib --without-mpg123 --without-ogg --without-vorbis \
            --without-vorbisfile --without-pulseaudio --without-portaudio --without-portaudiocpp \
            --without-sndfile --without-flac
        googletest
    ) &
    lane_b=$!
    lanes_built=1
    wait "$lane_a" || lanes_built=""
    wait "$lane_b" || lanes_built=""
    [ -n "$lanes_built" ] || fail "a library did not build; its log is named above"

    fix_pkgconfig
    # The licences of what the programs link, for the release zip.
    mkdir -p "$prefix/share/licenses"
    for lib in zlib libpng1.6 libsdl2 libopenmpt libxmp; do
        cp "$(source_dir "$lib")/debian/copyright" "$prefix/share/licenses/$lib"
    done
    rm -rf "$deps/src" "$deps/apt/cache"
    touch "$stamp"
    say "libraries built in $(($(date +%s) - libs_start)) s"
fi

# --- The wine prefix, made while the libraries build --------------------------------------------
if [ -n "$prefix_maker" ]; then
    wait "$prefix_maker" || fail "wineboot failed; see $build/wineboot.log"
    touch "$WINEPREFIX/.made"
fi

# A build folder configured from another source tree (a moved or second checkout) is configured
# afresh: cmake refuses to reuse it.
configured_here() {
    local home
    home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true)"
    [ -z "$home" ] || [ "$home" = "$root" ] || rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
}

# --- The native recorder -----------------------------------------------------------------------
say "native velmaron-capture in $native"
# A NATIVE_DIR configured already (such as build-test/) is used as it is: only the recorder
# and the data files are brought up to date there.
if [ -z "${NATIVE_DIR:-}" ] || [ ! -f "$native/CMakeCache.txt" ]; then
    configured_here "$native"
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_TESTS=OFF \
        -DVELMARON_BENCH=OFF >"$build/native-configure.log" 2>&1 ||
        fail "configuring the native build failed; see $build/native-configure.log"
fi
cmake --build "$native" -j"$jobs" --target velmaron-capture data >"$build/native-build.log" 2>&1 ||
    fail "the native build failed; see $build/native-build.log"

# --- The Windows build (step 3) ----------------------------------------------------------------
# BUILD_DIR configure-log build-log [TARGET...]: the Windows build in BUILD_DIR, Release (no
# debugging information, whose paths would differ between two folders).
windows_build() {
    local dir=$1 configure_log=$2 build_log=$3
    shift 3
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    configured_here "$dir"
    cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-windows.cmake" \
        -DVELMARON_WINDOWS_DEPS="$prefix" -DVELMARON_WINEPREFIX="$WINEPREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DVELMARON_WERROR=ON -DVELMARON_BENCH=OFF \
        >"$configure_log" 2>&1 || fail "configuring failed; see $configure_log"
    if ! cmake --build "$dir" -j"$jobs" "${targets[@]}" >"$build_log" 2>&1; then
        grep -E "error|warning" "$build_log" | head -40 >&2 || true
        fail "the build failed; see $build_log"
    fi
}
# One wine session for a run of many programs. The first program of a session starts its
# services (wineboot --init: services.exe, explorer.exe and the rest), which keep what that
# program handed on to them, such as the file a test captures its standard error in, whose
# test then cannot remove it; and a session ends between programs and starts again, now and
# then failing to start the next one. Held open from a program with nothing to hand on, the
# session starts once. Its desktop has no X display, so it is closed before the window step.
session_open() { # after the session of the programs before, if it still runs
    wineserver -w
    wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1
}
session_close() {
    wineserver -k 2>/dev/null || true
    wineserver -w
}
trap 'session_close 2>/dev/null || true' EXIT

say "building for Windows in $cross"
build_start="$(date +%s)"
windows_build "$cross" "$build/configure.log" "$build/build.log"
say "built in $(($(date +%s) - build_start)) s"

# --- The tests under wine (step 4) -------------------------------------------------------------
# Tests left out under wine, by name, with the reason.
left_out=(
    "VelmaronRunsInAWindowToTheClosingText:drives a Linux window with Xvfb, xdotool and ImageMagick; step 6 below runs velmaron.exe in a window instead"
    "WindowShowsEveryPixelTheSameSize:the same, for the window's scaling"
    "InstalledRecorderFindsItsDataFromAnotherFolder:installs the Linux layout (manual pages, menu entry, icons) and runs the installed program by its Linux name"
    "ReadmeShotsAreWhatTheRecorderMakes:runs the recorder by its Linux name and compares with ImageMagick; step 5 below compares the whole show with the native recorder's instead"
    "TestScriptRefusesUnknownStagesAndShowsNoStaleResult:tests ./test.sh, a Linux script, the same in every build"
    "PackageScriptInstallsOnlyWhatPackagingNeeds:tests scripts/package.sh, the Debian package"
    "RunScriptWithoutADisplaySaysSoFirstAndItsBuildInstalls:tests ./run.sh, which builds and runs the Linux programs"
    "EveryScriptAnswersHelpAndDoesNothingElse:tests the Linux scripts, the same in every build"
    "VideoTest.TheSoundLastsAsLongAsThePictures:needs ffmpeg.exe, a Windows ffmpeg, which this machine does not have (Debian's ffmpeg is a Linux program)"
    "Containers/VideoTest.PicturesAndSoundAreInStepInTheContainerOfTheExtension/.*:the same"
    "SdlRunTest.NoDisplayEndsWithOneLineAndCodeOne:checks the message for a missing X display (DISPLAY unset); a Windows desktop always has its display"
)
exclude=""
say "left out of ctest under wine:"
for entry in "${left_out[@]}"; do
    say "  ${entry%%:*}: ${entry#*:}"
    exclude+="${exclude:+|}^${entry%%:*}\$"
done
# A Windows program's temporary folder is the prefix's TEMP: the tests' own folder, which must
# be empty after them, as TMPDIR is for the Linux tests.
for variable in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$variable" /t REG_SZ /f \
        /d "$(wine winepath -w "$cross/test-tmp" | tr -d '\r')" >/dev/null ||
        fail "cannot set the wine prefix's $variable"
done
tests_start="$(date +%s)"
status=0
session_open || fail "cannot start a wine session in $WINEPREFIX"
say "running ctest under wine"
# Now and then, with several tests at once, wine itself fails to start a program: the test
# ends in a hundredth of a second with no output at all, or a test's CreateProcessW of the
# recorder fails. Such a test is run once more; one that fails twice fails the step.
(cd "$cross" && ctest --output-on-failure -j"$jobs" --timeout 1800 -E "$exclude" \
    --repeat until-pass:2 \
    "${ctest_args[@]+"${ctest_args[@]}"}") || status=1
say "ctest took $(($(date +%s) - tests_start)) s"

# --- The whole show, Windows against native (step 5) -------------------------------------------
show="$build/show"
rm -rf "$show"
mkdir -p "$show"
say "recording the whole show's trace and WAV with both"
# The demo's console lines go to a file of each.
(cd "$native" && ./velmaron-capture --quiet --trace "$show/native.trace" --wav "$show/native.wav" \
    >"$show/native.out") || fail "the native recording failed"
# Names relative to the folder it runs in: a Windows program reads no Linux paths.
(cd "$show" && wine "$cross/velmaron-capture.exe" --quiet --trace windows.trace \
    --wav windows.wav >windows.out) || fail "the Windows recording failed"
for kind in trace wav; do
    if cmp -s "$show/native.$kind" "$show/windows.$kind"; then
        say "the whole show's $kind is byte for byte the same ($(stat -c %s "$show/windows.$kind") bytes)"
    else
        say "the whole show's $kind differs: $(cmp "$show/native.$kind" "$show/windows.$kind" || true)"
        status=1
    fi
done

# The console's lines end in CR LF on Windows, and are otherwise the same.
if tr -d '\r' <"$show/windows.out" | cmp -s - "$show/native.out"; then
    say "the demo's console lines are the same ($(wc -l <"$show/native.out") lines)"
else
    say "the demo's console lines differ; see $show/native.out and $show/windows.out"
    status=1
fi

# The tools with names outside ASCII, which Windows gives a program in its own wide form: the
# library file and the soundtrack they make there must be the native build's, the icon the
# build's own, and the pictures must be drawn.
names="$show/données 日本"
mkdir -p "$names"
say "the tools, writing into a folder named '$(basename "$names")'"
members=(tunnel.tab voxel.mp voxel.mt thing.tab)
# wine reads a program's Linux arguments in the locale's character set, so it must be UTF-8.
if (cd "$names" && export LC_ALL=C.UTF-8 && wine "$cross/velmaron-mkdata.exe" "membres é" &&
    wine "$cross/velmaron-pack.exe" -o bibliothèque.001 "${members[@]/#/membres é/}" &&
    wine "$cross/velmaron-compose.exe" -o "musique ♫.000" &&
    wine "$cross/velmaron-preview.exe" bibliothèque.001 aperçu &&
    wine "$cross/velmaron-drawwarp.exe" --icon icône.png --size 48) >"$show/tools.out" 2>&1; then
    for pair in "$native/velmaron.001:bibliothèque.001" "$native/velmaron.000:musique ♫.000" \
        "$cross/icons/48x48/velmaron.png:icône.png"; do
        if cmp -s "${pair%%:*}" "$names/${pair#*:}"; then
            say "  ${pair#*:} is byte for byte ${pair%%:*}"
        else
            say "  ${pair#*:} is not ${pair%%:*}"
            status=1
        fi
    done
    pictures=$(find "$names/aperçu" -name '*.png' -size +0 | wc -l)
    say "  the preview drew $pictures pictures"
    [ "$pictures" -eq 5 ] || status=1
else
    say "  a tool failed with these names:"
    sed 's/^/    /' "$show/tools.out" >&2
    status=1
fi

session_close

# --- velmaron.exe in a window (step 6) ---------------------------------------------------------
# The set-up screen is confirmed with Enter; a key a second leads through the show to the
# closing text, on which the window must stay until a last key ends the program.
window="$build/window"
rm -rf "$window"
mkdir -p "$window"
say "velmaron.exe in a window on Xvfb, through the show to the closing text"
# A program of the prefix joins the session of the wine server running, whose desktop is on
# the display the server started with: the window must start a session of its own, on Xvfb.
TMPDIR=/tmp timeout 60 wineserver -w || wineserver -k
# The console's lines end in CR LF; the key-until check reads lines without the CR.
code=0
(cd "$cross" && SDL_VIDEODRIVER=windows "$root/tests/host/run_under_xvfb.sh" --timeout 180 \
    --stdout "$window/stdout" --shot 3:"$window/setup.png" --key 4:Return \
    --shot 7:"$window/show.png" --key-until 8:space:"Credits:" --pause 2 \
    --window-shot 0:"$window/closing.png" --key 0:space -- \
    bash -c 'set -o pipefail; TMPDIR=/tmp wine ./velmaron.exe | sed -u "s/\r\$//"') 2>"$window/stderr" ||
    code=$?
# A program left behind by a timeout, and the session on Xvfb, which has gone.
wineserver -k 2>/dev/null || true
if [ "$code" -ne 0 ]; then
    cat "$window/stderr" >&2
    say "velmaron.exe ended with exit code $code"
    status=1
elif grep -q "ended before the window-shot" "$window/stderr"; then
    say "velmaron.exe closed at the end instead of staying on the closing text"
    status=1
elif ! grep -qxF " gfx, music and code - Quill of Velmaron" "$window/stdout"; then
    say "velmaron.exe did not write the closing text; its output is in $window/stdout"
    status=1
else
    say "velmaron.exe ran to the closing text, stayed on it and ended with exit code 0" \
        "(screenshots in $window)"
fi

# --- The release zip, made twice (step 7) ------------------------------------------------------
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cross/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $cross/CMakeCache.txt"
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}"
[ -n "$epoch" ] || fail "no SOURCE_DATE_EPOCH and no last commit to take the time from"
name="velmaron-$version-win64"
programs=(velmaron velmaron-capture)
tools=(velmaron-compose velmaron-soundtrack-report velmaron-mkdata velmaron-pack velmaron-preview
    velmaron-drawwarp)

# A text file with CR LF line ends, as Windows' editors want.
crlf() { sed 's/\r*$/\r/' "$@"; }

readme() {
    cat <<EOF
Velmaron $version for 64-bit Windows
$(printf '%*s' $((28 + ${#version})) '' | tr ' ' '=')

A 1990s-style PC demo on an emulated PC: a window with sound, or a recorder that
writes the show as a video, pictures, sound or a trace. The programs need no
DLLs and no installation: unpack the folder anywhere and start them from it.

velmaron.exe
    The demo. Start it by a double click, or from a command prompt:
        velmaron.exe        the demo, waiting for each vertical retrace
        velmaron.exe /R     the same with the retrace waits off
    The set-up screen chooses the sound output (arrows, Tab, Enter; Esc keeps
    the settings held before). Then any key ends the current effect; after the
    closing text a key closes the window. Ctrl+C or Ctrl+Break stops the demo
    at once, Alt+Enter switches full screen on and off. The environment
    variable VELMARON_FILTER chooses the scaling: sharp (default), nearest or
    linear. Exit codes: 0 after the closing text, 1 after an error stop, 203
    when the emulated memory runs out, 255 after a break.

velmaron-capture.exe
    The recorder: the same demo without a window, in virtual time, recorded.
    The same command writes the same bytes on every run. For example:
        velmaron-capture.exe --video demo.mkv         the show with its sound
        velmaron-capture.exe --shot 20 tunnel.png     one picture at 20 s
        velmaron-capture.exe --wav music.wav          the music
        velmaron-capture.exe --trace show.trace       the music clock readings
    velmaron-capture.exe --help lists every option.
    --video needs ffmpeg.exe: put it on PATH or beside velmaron-capture.exe
    (builds for Windows are linked from https://ffmpeg.org/download.html).

The tools (each answers --help):
    velmaron-compose.exe            composes the soundtrack, velmaron.000
    velmaron-soundtrack-report.exe  measures the soundtrack, with spectrograms
    velmaron-mkdata.exe             writes the members of the library file
    velmaron-pack.exe               packs members into a library file, or lists one
    velmaron-preview.exe            draws a library file's members as PNG pictures
    velmaron-drawwarp.exe           draws the warp effect's picture

Files:
    velmaron.000    the soundtrack, a Scream Tracker 3 module
    velmaron.001    the library file with the effects' tables and maps
    velmaron.nfo    the release's information file
    LICENSE.txt     the licence of Velmaron's own code (MIT)
    licenses\\       the licences of the libraries linked into the programs, and where
                    the text mode's public-domain glyphs come from

The programs look for velmaron.000 and velmaron.001 in the current folder
first, then beside themselves.
EOF
}

# TREE OUT: the zip of the Windows build in TREE, written to OUT. Every file has the time
# $epoch and a fixed mode, the entries are sorted and no extra fields are stored, so the same
# build gives the same bytes.
make_zip() {
    local tree=$1 out=$2 stage p
    stage="$(mktemp -d "$build/zip.XXXXXX")"
    mkdir -p "$stage/$name/licenses"
    for p in "${programs[@]}" "${tools[@]}"; do
        [ -f "$tree/$p.exe" ] || fail "$tree/$p.exe was not built"
        # strip writes a time into the program's header: SOURCE_DATE_EPOCH's, not the clock's.
        SOURCE_DATE_EPOCH="$epoch" $mingw-strip -o "$stage/$name/$p.exe" "$tree/$p.exe"
    done
    cp "$tree/velmaron.000" "$tree/velmaron.001" "$root/velmaron.nfo" "$stage/$name/"
    readme | crlf >"$stage/$name/README.txt"
    crlf "$root/LICENSE" >"$stage/$name/LICENSE.txt"
    for p in "$prefix"/share/licenses/*; do
        crlf "$p" >"$stage/$name/licenses/$(basename "$p").txt"
    done
    # The compiler's run-time libraries, linked in as well.
    crlf /usr/share/doc/mingw-w64-x86-64-dev/copyright >"$stage/$name/licenses/mingw-w64.txt"
    crlf "$root/tools/font/fonts/README.md" >"$stage/$name/licenses/console-fonts.txt"
    crlf /usr/share/doc/gcc-mingw-w64-base/copyright >"$stage/$name/licenses/gcc-runtime.txt"
    find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
    find "$stage" -exec touch -h -d "@$epoch" {} +
    rm -f "$out"
    (cd "$stage" && find "$name" -type f | LC_ALL=C sort |
        TZ=UTC zip -q -X -D -9 "$out" -@) || fail "zip failed"
    rm -rf "$stage"
}

zip_file="$build/$name.zip"
make_zip "$cross" "$zip_file"
say "the release zip: $zip_file ($(stat -c %s "$zip_file") bytes)"
# The zip as a user unpacks it: no program needs a DLL beyond Windows' own, and the recorder,
# started from another folder, finds the data beside itself and records the same show.
unpacked="$build/unpacked"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip_file") || fail "cannot unpack $zip_file"
for exe in "$unpacked/$name"/*.exe; do
    foreign="$($mingw-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' |
        grep -iE '^(lib.*|sdl2|zlib1)\.dll$' | paste -sd' ' || true)"
    if [ -n "$foreign" ]; then
        say "$(basename "$exe") needs $foreign"
        status=1
    fi
done
if (cd "$show" && wine "$unpacked/$name/velmaron-capture.exe" --quiet --trace unpacked.trace \
    >/dev/null) && cmp -s "$show/unpacked.trace" "$show/windows.trace"; then
    say "the unpacked recorder, started from another folder, recorded the same show"
else
    say "the unpacked recorder did not record the same show"
    status=1
fi

again="$build/again"
say "building the programs a second time in $again"
windows_build "$again" "$build/again-configure.log" "$build/again-build.log" \
    "${programs[@]}" "${tools[@]}" data
for p in "${programs[@]}" "${tools[@]}"; do
    cmp -s "$cross/$p.exe" "$again/$p.exe" || {
        say "$p.exe is not the same in $cross and $again"
        status=1
    }
done
make_zip "$again" "$again/$name.zip"
if cmp -s "$zip_file" "$again/$name.zip"; then
    say "the two builds gave the same programs and the same zip"
else
    say "the two builds' zips differ: $(cmp "$zip_file" "$again/$name.zip" || true)"
    status=1
fi

say "done in $(($(date +%s) - start_time)) s"
[ "$status" -eq 0 ] || fail "a step failed; its output is above"
