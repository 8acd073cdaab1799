#!/usr/bin/env bash
# Builds the web edition: the demo's core compiled to WebAssembly with Debian's emscripten under
# the web host, with its page, into build-web/web/ (a static folder that any web server sending
# the two cross-origin isolation headers can publish; see scripts/web-serve.sh).
#
# Installs what it needs when missing (Debian's emscripten and the packages of the native
# build), fetches Debian's sources of libopenmpt (the version the desktop build uses) and zlib
# through a deb-src list of its own, and builds both for WebAssembly once, cached in the build
# folder. The native build in build-web/native/ gives the font and the two data files. Last,
# scripts/web-pack.mjs writes the sizes the page checks its downloads by and a brotli and a
# gzip copy of every file, for servers that send them (scripts/web-serve.sh does).
#
# Usage: scripts/web-build.sh [BUILD_DIR]   (default: build-web beside scripts/)
# JOBS sets the parallel jobs (default: the number of cores, at most 6). VELMARON_NATIVE_BUILD
# names a native build folder, configured already, to take the font and the data files from
# instead of building BUILD_DIR/native.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-web}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
cores="$(nproc)"
jobs="${JOBS:-$((cores < 6 ? cores : 6))}"
start_time="$(date +%s)"

say() { echo "web-build: $*" >&2; }
fail() {
    say "error: $*"
    exit 1
}

# --- Debian packages ---------------------------------------------------------------------------
"$root/scripts/deps.sh"
packages=(emscripten dpkg-dev patch)
# A node from elsewhere than Debian's nodejs serves as well.
command -v node >/dev/null || packages+=(nodejs)
"$root/scripts/deps.sh" --only "${packages[@]}"
command -v emcc >/dev/null || fail "emcc is missing after installing emscripten"
command -v node >/dev/null || fail "node is missing after installing nodejs"
# emcc's optimizer runs on node with Debian's acorn.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# emcc's output run under node (configure's checks, the tests) loads its wasm from files, which
# node's own fetch would refuse.
export NODE_OPTIONS="--no-experimental-fetch${NODE_OPTIONS:+ $NODE_OPTIONS}"

# --- Sources of libopenmpt and zlib, from Debian's archive ---------------------------------------
deps="$build/wasm-deps"
prefix="$deps/prefix"
mkdir -p "$deps"

# shellcheck source=scripts/debian-sources.sh
. "$root/scripts/debian-sources.sh"

openmpt_version="$(debian_installed_version libopenmpt-dev)"
zlib_version="$(debian_installed_version zlib1g-dev)"
[ -n "$openmpt_version" ] && [ -n "$zlib_version" ] ||
    fail "libopenmpt-dev and zlib1g-dev must be installed (scripts/deps.sh)"

# The recipe's own revision: a change of flags below builds both again, as does a change of
# the patch to libopenmpt (its checksum is in the stamp).
recipe=3
openmpt_patch="$root/scripts/web-openmpt.patch"
patch_sum="$(cksum <"$openmpt_patch" | cut -d' ' -f1)"
stamp="$prefix/.built-$openmpt_version-$zlib_version-r$recipe-p$patch_sum"
if [ ! -f "$stamp" ]; then
    rm -rf "$deps/src" "$prefix"
    mkdir -p "$prefix"
    debian_fetch_source "$deps/apt" "$deps/src" zlib "$zlib_version"
    debian_fetch_source "$deps/apt" "$deps/src" libopenmpt "$openmpt_version"

    say "building zlib $zlib_version for WebAssembly"
    zsrc="$(find "$deps/src" -maxdepth 1 -type d -name 'zlib-*' | head -1)"
    [ -n "$zsrc" ] || fail "no zlib source folder"
    # Its crc32 (the trace's checksum of video memory, 64 KB a reading) on 64-bit words, as
    # on x86-64: wasm has them, but zlib takes 32-bit words on any other processor.
    (cd "$zsrc" && CFLAGS="-O3 -pthread -DZ_TESTW=8" emconfigure ./configure --static --prefix="$prefix" \
        >"$deps/zlib-configure.log" 2>&1 && emmake make -j"$jobs" libz.a >"$deps/zlib-make.log" 2>&1 &&
        emmake make install >>"$deps/zlib-make.log" 2>&1) ||
        fail "zlib did not build; see $deps/zlib-*.log"

    say "building libopenmpt $openmpt_version for WebAssembly"
    osrc="$(find "$deps/src" -maxdepth 1 -type d -name 'libopenmpt-*' | head -1)"
    [ -n "$osrc" ] || fail "no libopenmpt source folder"
    patch -p1 -s -d "$osrc" <"$openmpt_patch" >"$deps/openmpt-patch.log" 2>&1 ||
        fail "the patch to libopenmpt does not apply; see $deps/openmpt-patch.log"
    # Vectorised for wasm SIMD like the core (integer mixing, so the sound stays the same;
    # the traces and the music of the web tests prove it); it throws, so exceptions stay on.
    (cd "$osrc" &&
        CFLAGS="-O3 -msimd128 -pthread" CXXFLAGS="-O3 -msimd128 -fexceptions -pthread" \
            LDFLAGS="-pthread" \
            emconfigure ./configure --prefix="$prefix" \
            --disable-shared --enable-static --disable-openmpt123 --disable-examples \
            --disable-tests --disable-doxygen-doc --without-zlib --without-mpg123 --without-ogg \
            --without-vorbis --without-vorbisfile --without-pulseaudio --without-portaudio \
            --without-portaudiocpp --without-sndfile --without-flac \
            >"$deps/openmpt-configure.log" 2>&1 &&
        emmake make -j"$jobs" >"$deps/openmpt-make.log" 2>&1 &&
        emmake make install >>"$deps/openmpt-make.log" 2>&1) ||
        fail "libopenmpt did not build; see $deps/openmpt-*.log"
    touch "$stamp"
fi

# --- The native build: the font source and the data files --------------------------------------
native="$build/native"
if [ -n "${VELMARON_NATIVE_BUILD:-}" ]; then
    # A native build folder configured already (./test.sh's own) serves, through a link, so
    # that the same programs are not built twice.
    given="$(cd "$VELMARON_NATIVE_BUILD" && pwd)" && [ -f "$given/CMakeCache.txt" ] ||
        fail "VELMARON_NATIVE_BUILD=$VELMARON_NATIVE_BUILD is no configured build folder"
    rm -rf "$native"
    ln -s "$given" "$native"
else
    [ ! -L "$native" ] || rm "$native"
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DVELMARON_TESTS=OFF \
        -DVELMARON_BENCH=OFF >"$build/native-configure.log" || fail "native configure failed"
fi
say "native tools and data in $native"
cmake --build "$native" -j"$jobs" --target data velmaron_font >"$build/native-build.log" ||
    fail "native build failed; see $build/native-build.log"

# --- The web edition ---------------------------------------------------------------------------
wasm="$build/wasm"
say "the web edition in $wasm"
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
    emcmake cmake -S "$root" -B "$wasm" -DCMAKE_BUILD_TYPE=Release \
    -DVELMARON_NATIVE_DIR="$native" -DVELMARON_WEB_OUT="$build/web" \
    -DVELMARON_WERROR="${VELMARON_WERROR:-OFF}" >"$build/wasm-configure.log" 2>&1 ||
    fail "web configure failed; see $build/wasm-configure.log"
# The compiler's output goes to a log, shown only when the build fails, so that a rebuild says
# no more than the first build.
if ! PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" cmake --build "$wasm" -j"$jobs" \
    >"$build/wasm-build.log" 2>&1; then
    grep -E "error|warning" "$build/wasm-build.log" | head -40 >&2 || true
    fail "web build failed; see $build/wasm-build.log"
fi

[ -f "$build/web/index.html" ] && [ -f "$build/web/velmaron.wasm" ] ||
    fail "the static folder $build/web is incomplete"
# The sizes the page checks its downloads against, and the compressed copies the server sends.
node "$root/scripts/web-pack.mjs" "$build/web" >"$build/web-pack.log" ||
    fail "packing the static folder failed; see $build/web-pack.log"
say "done in $(($(date +%s) - start_time)) s: $build/web ($(du -sh "$build/web" | cut -f1))"
