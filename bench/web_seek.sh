#!/usr/bin/env bash
# Seek times of the study page's core: from a cold start (the machine at time 0) to 30, 95 and
# 160 s of the show in headless chromium (bench/web_seek.mjs), RUNS times each (default 5),
# median and largest, against the desktop recorder running the same 160 s
# (velmaron-capture --until 160 -q, median wall time of RUNS runs) in the same sitting; the
# ratio says how much slower the page's seek is than the desktop's run (aim: 160 s within 3 s).
# Usage: bench/web_seek.sh [BUILD_DIR]   (default: build-web beside this folder; needs
# scripts/web-build.sh and the tools scripts/web-test.sh installs)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build-web}" && pwd)"
runs="${RUNS:-5}"
native="$build/native"
capture="$native/velmaron-capture"
gnu_time=/usr/bin/time
[ -x "$capture" ] || { echo "no $capture: run scripts/web-test.sh first" >&2; exit 1; }
[ -f "$build/web/velmaron-study-core.wasm" ] || { echo "no study core in $build/web: run scripts/web-build.sh" >&2; exit 1; }
[ -f "$build/node_modules/playwright-core/package.json" ] ||
    { echo "playwright-core is missing: run scripts/web-test.sh first" >&2; exit 1; }
[ -x "$gnu_time" ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }

work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

node "$root/scripts/web-serve.mjs" "$build/web" 0 >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    grep -q "^serving " "$work/serve.log" && break
    sleep 0.1
done
url="$(sed -n 's/^serving //p' "$work/serve.log")"
[ -n "$url" ] || { echo "the server did not start: $(cat "$work/serve.log")" >&2; exit 1; }

VELMARON_NODE_MODULES="$build/node_modules" node "$here/web_seek.mjs" --url "$url" --runs "$runs" \
    --to 30,95,160 >"$work/seek.json"

cd "$native"
for ((i = 0; i < runs; i++)); do
    "$gnu_time" -f '%e' -o "$work/native.$i" "$capture" --until 160 -q >/dev/null 2>&1 ||
        { echo "failed: velmaron-capture --until 160 -q" >&2; exit 1; }
done
desktop="$(cat "$work/native".* | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }')"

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
