#!/usr/bin/env bash
# Seek times of the study page's core: from a cold start (the machine at time 0) to 30, 95 and
# 160 s of the show in headless chromium (bench/web_seek.mjs), RUNS times each (default 5),
# median and largest, against the desktop recorder running the same 160 s
# (velmaron-capture --until 160 -q, median wall time of RUNS runs) in the same sitting; the
# ratio says how much slower the page's seek is than the desktop's run (aim: 160 s within 3 s).
# Usage: bench/web_seek.sh [BUILD_DIR]   (default: build-web beside this folder; needs
# scripts/web-build.sh and the tools scripts/web-test.sh installs)
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

runs="${RUNS:-5}"
# shellcheck source=bench/web_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/web_common.sh" "${1:-}"
[ -f "$build/web/velmaron-study-core.wasm" ] || die "no study core in $build/web: run scripts/web-build.sh"
[ -f "$build/node_modules/playwright-core/package.json" ] ||
    die "playwright-core is missing: run scripts/web-test.sh first"

start_server
VELMARON_NODE_MODULES="$build/node_modules" node "$here/web_seek.mjs" --url "$url" --runs "$runs" \
    --to 30,95,160 >"$work/seek.json"

cd "$native"
desktop="$(median desktop "$capture" --until 160 -q)"

node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const desktop = Number(process.argv[2]);
const median = (a) => [...a].sort((x, y) => x - y)[(a.length - 1) >> 1];
console.log(`study core in headless chromium, cold start to t, ${process.argv[3]} runs each (ready after ${r.ready} ms):`);
for (const [t, ms] of Object.entries(r.to)) {
  console.log(`  to ${t.padStart(3)} s   median ${(median(ms) / 1000).toFixed(3)} s, largest ${(Math.max(...ms) / 1000).toFixed(3)} s`);
}
const s160 = median(r.to["160"]) / 1000;
console.log(`desktop velmaron-capture --until 160 -q   median ${desktop.toFixed(3)} s`);
console.log(`seek to 160 / desktop                     ${(s160 / desktop).toFixed(2)} (aim: the seek within 3 s: ${s160 <= 3 ? "met" : "missed"})`);
' "$work/seek.json" "$desktop" "$runs"
