#!/usr/bin/env bash
# Whole-process timings of the web edition:
#   1. the whole show in virtual time recording its clock trace: the wasm core under node
#      (velmaron-trace.js) against the desktop build's velmaron-capture --trace, in the same run
#      (aim: node at most 1.4 times slower); each RUNS times (default 3), median wall time,
#      the three taking turns so that a busy machine weighs on all alike, and the fastest run;
#      the third is the desktop build on its plain loops (VELMARON_REFERENCE_LOOPS=1), where
#      the desktop's fast forms use instructions wasm lacks (64-byte byte permutes, AVX2), so
#      that node is set against the same loops too;
#   2. the page's own thread in headless chromium: the time taken to fetch and draw each picture
#      (mean and largest), over PAGE_SECONDS of the show (default 20), with the music clock's
#      error and the underruns of that run.
# Usage: bench/web_timing.sh [BUILD_DIR]   (default: build-web beside this folder, made by
# scripts/web-build.sh; the page part needs scripts/web-test.sh to have installed its tools)
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

runs="${RUNS:-3}"
page_seconds="${PAGE_SECONDS:-20}"
# shellcheck source=bench/web_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/web_common.sh" "${1:-}"
trace_js="$build/wasm/velmaron-trace.js"
[ -f "$trace_js" ] || die "no $trace_js: run scripts/web-build.sh first"
export NODE_OPTIONS="--no-experimental-fetch${NODE_OPTIONS:+ $NODE_OPTIONS}"
cd "$native"

# timed NAME I COMMAND...: run I of COMMAND, its wall time kept under NAME.
timed() {
    local name="$1" i="$2"
    shift 2
    "$gnu_time" -f '%e' -o "$work/time-$name.$i" "$@" >/dev/null 2>&1 || die "failed: $*"
}
# median_of NAME, fastest_of NAME: of the wall times kept under NAME.
median_of() { sort -n "$work/time-$1".* | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }'; }
fastest_of() { sort -n "$work/time-$1".* | head -1; }

for ((i = 0; i < runs; i++)); do
    timed desktop "$i" "$capture" -q --trace "$work/desktop.trace"
    timed wasm "$i" node "$trace_js" --trace "$work/wasm.trace"
    timed plain "$i" env VELMARON_REFERENCE_LOOPS=1 "$capture" -q --trace "$work/plain.trace"
done
desktop="$(median_of desktop)"
wasm="$(median_of wasm)"
plain="$(median_of plain)"
for trace in wasm plain; do
    cmp -s "$work/desktop.trace" "$work/$trace.trace" ||
        { echo "the desktop's and the $trace run's traces differ" >&2; exit 1; }
done
show="$(tail -1 "$work/wasm.trace" | sed 's/.*"t":\([0-9.]*\).*/\1/')"
echo "whole show (${show} s of the demo), virtual time, median of $runs (fastest):"
echo "  desktop velmaron-capture --trace  ${desktop} s ($(fastest_of desktop) s)"
echo "  the same on its plain loops       ${plain} s ($(fastest_of plain) s)"
echo "  wasm under node (velmaron-trace)  ${wasm} s ($(fastest_of wasm) s)"
awk -v d="$desktop" -v w="$wasm" -v fd="$(fastest_of desktop)" -v fw="$(fastest_of wasm)" \
    'BEGIN { printf "  node / desktop                    %.2f (%.2f; aim: at most 1.4)\n", w / d, fw / fd }'
awk -v d="$plain" -v w="$wasm" -v fd="$(fastest_of plain)" -v fw="$(fastest_of wasm)" \
    'BEGIN { printf "  node / desktop on plain loops     %.2f (%.2f)\n", w / d, fw / fd }'

if [ ! -f "$build/node_modules/playwright-core/package.json" ]; then
    echo "the page: playwright-core is missing, run scripts/web-test.sh first" >&2
    exit 1
fi
: >"$work/none"
start_server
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
