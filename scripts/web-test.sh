#!/usr/bin/env bash
# The web edition's tests, run by ./test.sh. Builds the web edition (scripts/web-build.sh) and
# the desktop recorder, then:
#   1. the wasm core under node records the music clock trace and the music of whole shows
#      (plain, and with /R and keys), which must equal the desktop build's velmaron-capture
#      --trace and --wav, line for line and byte for byte, with the same console lines;
#   2. the page in headless chromium driven with keys through the whole show
#      (tests/web/page_test.mjs --mode keys), then on a phone's touch screen with taps only
#      (--mode touch); its picture's pixels in screenshots (page_pixels_test.mjs); each of its
#      files missing or cut short (page_files_test.mjs); the server (serve_test.mjs);
#   3. the page with no key but the set-up screen's Enter, its music clock against the audio
#      context's output timestamp, for WEB_CLOCK_SECONDS (default 30; 0: the whole show);
#   4. the study page on the study core (tests/web/study_page_test.mjs): a link opened cold,
#      seeks, steps and keys against the core's state and the desktop recorder's picture.
# The study page's core (tests/web/study_core_test.mjs) is held to the desktop recorder: its
# snapshots after seeks, steps, play and keys, and its music clock, against --shot --raw and
# --trace. The two recordings of 1. and the server's test run side by side, then the pages
# played on the wall clock (keys, touch, clock), then the other checks in the browser; each
# one's output is printed once its group has ended.
# Installs what it needs when missing (Debian's chromium, playwright-core from npm into the
# build folder's node_modules); a tool that cannot be had fails the stage. First of all the web
# host's own GoogleTest suite runs under node.
# Usage: scripts/web-test.sh [BUILD_DIR]   (default: build-web beside scripts/)
# VELMARON_NATIVE_BUILD names a native build folder, configured already, that gives the data, the
# font and the desktop recorder instead of BUILD_DIR/native (./test.sh passes its build-test).
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-web}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
clock_seconds="${WEB_CLOCK_SECONDS:-30}"
playwright_version=1.66.1
cores="$(nproc)"
jobs="${JOBS:-$((cores < 6 ? cores : 6))}"

say() { echo "web-test: $*" >&2; }
fail() {
    say "error: $*"
    exit 1
}

VELMARON_WERROR=ON "$root/scripts/web-build.sh" "$build"
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
export NODE_OPTIONS="--no-experimental-fetch${NODE_OPTIONS:+ $NODE_OPTIONS}"

# --- What the browser tests need ---------------------------------------------------------------
"$root/scripts/deps.sh" --only chromium
chromium="$(command -v chromium)" || fail "chromium is missing after installing it"
if [ ! -f "$build/node_modules/playwright-core/package.json" ] ||
    ! grep -q "\"version\": \"$playwright_version\"" "$build/node_modules/playwright-core/package.json"; then
    say "installing playwright-core $playwright_version into $build/node_modules"
    command -v npm >/dev/null || "$root/scripts/deps.sh" --only npm
    command -v npm >/dev/null || fail "npm is missing after installing it"
    (cd "$build" && npm install --prefix "$build" --no-save --no-audit --no-fund \
        "playwright-core@$playwright_version" >/dev/null) || fail "cannot install playwright-core"
fi

# --- The web host's own tests, under node ------------------------------------------------------
node "$build/wasm/web_host_tests.js" >"$build/web_host_tests.log" 2>&1 ||
    fail "the web host's tests: $(grep -E '^\[  FAILED|Failure|error' "$build/web_host_tests.log" | head -20)"
say "ok   the web host's tests ($(grep -E '^\[  PASSED' "$build/web_host_tests.log"))"

# --- Checks side by side ------------------------------------------------------------------------
# Checks run side by side in groups: each one's output goes to its log, printed whole (in the
# order they were started) once the group has ended; a failed one is named after them. The
# pages played on the wall clock (keys, touch, clock) spend most of their time waiting on the
# show, and run together first; the checks that work flat out (pictures, files, the study core's
# seeks) come after them, so that they never starve the sound of a page playing.
work="$build/test-output"
rm -rf "$work"
mkdir -p "$work"
started=()
pids=()
# start NAME WHAT COMMAND...: COMMAND in the background, its output in $work/NAME.log.
start() {
    local name="$1" what="$2"
    shift 2
    say "started: $what"
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
    started+=("$name|$what")
}
# finish: waits for every check started, prints their logs and fails when any failed.
finish() {
    local i name what failed=()
    for i in "${!pids[@]}"; do
        name="${started[$i]%%|*}"
        what="${started[$i]#*|}"
        if wait "${pids[$i]}"; then
            cat "$work/$name.log"
            say "ok   $what"
        else
            cat "$work/$name.log"
            say "FAIL $what (its output above, in $work/$name.log)"
            failed+=("$what")
        fi
    done
    pids=()
    started=()
    [ ${#failed[@]} -eq 0 ] || fail "$(printf '%s; ' "${failed[@]}")"
}
server=""
stop_all() {
    local pid
    for pid in "${pids[@]}" $server; do kill "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# --- 1. The wasm core under node against the desktop build --------------------------------------
native="$build/native"
cmake --build "$native" -j"$jobs" --target velmaron-capture >/dev/null ||
    fail "the desktop recorder did not build"
# compare NAME ARGS...: both record the show with the same arguments.
compare() {
    local name="$1"
    shift
    (cd "$native" && ./velmaron-capture -q --trace "$work/$name.desktop.trace" \
        --wav "$work/$name.desktop.wav" "$@" >"$work/$name.desktop.out") ||
        { echo "velmaron-capture failed ($name)"; return 1; }
    (cd "$native" && node "$build/wasm/velmaron-trace.js" --trace "$work/$name.wasm.trace" \
        --wav "$work/$name.wasm.wav" "$@" >"$work/$name.wasm.out" 2>"$work/$name.wasm.err") ||
        { echo "the wasm core under node failed ($name): $(cat "$work/$name.wasm.err")"; return 1; }
    cmp -s "$work/$name.desktop.wav" "$work/$name.wasm.wav" ||
        { echo "the wasm core's music differs from the desktop's ($name)"; return 1; }
    rm -f "$work/$name.desktop.wav" "$work/$name.wasm.wav"
    [ -s "$work/$name.desktop.trace" ] || { echo "the desktop trace is empty ($name)"; return 1; }
    cmp -s "$work/$name.desktop.trace" "$work/$name.wasm.trace" ||
        { echo "the wasm trace differs from the desktop's ($name): $(diff "$work/$name.desktop.trace" "$work/$name.wasm.trace" | head -4)"; return 1; }
    cmp -s "$work/$name.desktop.out" "$work/$name.wasm.out" ||
        { echo "the wasm console lines differ from the desktop's ($name)"; return 1; }
    echo "$(wc -l <"$work/$name.wasm.trace") readings"
}
what="the wasm core records the desktop's trace, call for call, and its music to the sample"
start compare-plain "$what (plain)" compare plain
start compare-keys "$what (/R --keys 3,20,45)" compare keys-no-retrace /R --keys 3,20,45

# --- The server: what it sends and what it refuses ----------------------------------------------
start serve "the server (tests/web/serve_test.mjs)" node "$root/tests/web/serve_test.mjs" "$build/web"
finish

# --- 2., 3. and 4. The pages in headless chromium -----------------------------------------------
# shellcheck source=scripts/web-server.sh
. "$root/scripts/web-server.sh"
start_web_server "$build/web" "$work/serve.log" ||
    fail "the page's server did not start: $(cat "$work/serve.log")"

export VELMARON_NODE_MODULES="$build/node_modules" VELMARON_CHROMIUM="$chromium"
# playwright needs node's own fetch, which emcc's output has to go without.
unset NODE_OPTIONS
say "the pages at $url"
start keys "the page with keys through the whole show" \
    node "$root/tests/web/page_test.mjs" --url "$url" --mode keys --expect "$work/plain.desktop.out" \
    --shots "$work/keys" --report "$work/keys.json"
start touch "the page on a phone, touch and no keyboard, through the whole show" \
    node "$root/tests/web/page_test.mjs" --url "$url" --mode touch --expect "$work/plain.desktop.out" \
    --shots "$work/touch" --report "$work/touch.json"
start clock "the page without keys, ${clock_seconds} s (0: the whole show)" \
    node "$root/tests/web/page_test.mjs" --url "$url" --mode clock --seconds "$clock_seconds" \
    --expect "$work/plain.desktop.out" --shots "$work/clock" --report "$work/clock.json"
finish
start pixels "the page's picture: every pixel the same size at 1280x720 and 1920x1080" \
    node "$root/tests/web/page_pixels_test.mjs" --url "$url" --shots "$work/pixels"
start files "the page with each of its files missing or cut short" \
    node "$root/tests/web/page_files_test.mjs" --folder "$build/web" --shots "$work/files"
start study-core "the study page's core against the desktop recorder" \
    node "$root/tests/web/study_core_test.mjs" --url "$url" --native "$native" \
    --work "$work/study-core" --report "$work/study-core.json"
start study "the study page against the study core" \
    node "$root/tests/web/study_page_test.mjs" --url "$url" --native "$native" \
    --shots "$work/study" --report "$work/study.json"
finish
say "all passed; screenshots and reports in $work"
