#!/usr/bin/env bash
# Whole-process timings of the web edition:
#   1. the whole show in virtual time recording its clock trace: the wasm core under node
#      (velmaron-trace.js) against the desktop build's velmaron-capture --trace, in the same run
#      (aim: node at most 2 times slower); each RUNS times (default 3), median wall time;
#   2. the page's own thread in headless chromium: the time taken to fetch and draw each picture
#      (mean and largest), over PAGE_SECONDS of the show (default 20), with the music clock's
#      error and the underruns of that run.
# Usage: bench/web_timing.sh [BUILD_DIR]   (default: build-web beside this folder, made by
# scripts/web-build.sh; the page part needs scripts/web-test.sh to have installed its tools)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build-web}" && pwd)"
runs="${RUNS:-3}"
page_seconds="${PAGE_SECONDS:-20}"
native="$build/native"
capture="$native/velmaron-capture"
trace_js="$build/wasm/velmaron-trace.js"
gnu_time=/usr/bin/time
[ -x "$capture" ] || { echo "no $capture: run scripts/web-test.sh first" >&2; exit 1; }
[ -f "$trace_js" ] || { echo "no $trace_js: run scripts/web-build.sh first" >&2; exit 1; }
[ -x "$gnu_time" ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
export NODE_OPTIONS="--no-experimental-fetch${NODE_OPTIONS:+ $NODE_OPTIONS}"

work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$native"

# median NAME COMMAND...: the median wall time of RUNS runs, in seconds.
median() {
    local name="$1" i
    shift
    for ((i = 0; i < runs; i++)); do
        "$gnu_time" -f '%e' -o "$work/time-$name.$i" "$@" >/dev/null 2>&1 ||
            { echo "failed: $*" >&2; exit 1; }
    done
    cat "$work/time-$name".* | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }'
}

desktop="$(median desktop "$capture" -q --trace "$work/desktop.trace")"
wasm="$(median wasm node "$trace_js" --trace "$work/wasm.trace")"
cmp -s "$work/desktop.trace" "$work/wasm.trace" || { echo "the two traces differ" >&2; exit 1; }
show="$(tail -1 "$work/wasm.trace" | sed 's/.*"t":\([0-9.]*\).*/\1/')"
echo "whole show (${show} s of the demo), virtual time, median of $runs:"
echo "  desktop velmaron-capture --trace  ${desktop} s"
echo "  wasm under node (velmaron-trace)  ${wasm} s"
awk -v d="$desktop" -v w="$wasm" 'BEGIN { printf "  node / desktop                    %.2f (aim: at most 2)\n", w / d }'

if [ ! -f "$build/node_modules/playwright-core/package.json" ]; then
    echo "the page: playwright-core is missing, run scripts/web-test.sh first" >&2
    exit 1
fi
: >"$work/none"
node "$root/scripts/web-serve.mjs" "$build/web" 0 >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    grep -q "^serving " "$work/serve.log" && break
    sleep 0.1
done
url="$(sed -n 's/^serving //p' "$work/serve.log")"
# playwright needs node's own fetch, which emcc's output has to go without.
unset NODE_OPTIONS
VELMARON_NODE_MODULES="$build/node_modules" node "$root/tests/web/page_test.mjs" --url "$url" \
    --mode clock --seconds "$page_seconds" --expect "$work/none" --report "$work/page.json" \
    >/dev/null 2>&1 || true
[ -s "$work/page.json" ] || { echo "the page run gave no report" >&2; exit 1; }
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
console.log(`the page in headless chromium, ${r.seconds.toFixed(1)} s of the show:`);
console.log(`  main thread a picture   mean ${r.drawMeanMs.toFixed(3)} ms, largest ${r.drawMaxMs.toFixed(2)} ms (${r.pictures} pictures)`);
console.log(`  music clock error       largest ${r.clockErrorMaxMs.toFixed(2)} ms, 99th percentile ${r.clockErrorP99Ms.toFixed(2)} ms, mean ${r.clockErrorMeanMs.toFixed(2)} ms (${r.rowChanges} row changes)`);
console.log(`  underruns               ${r.underruns}`);
' "$work/page.json"
