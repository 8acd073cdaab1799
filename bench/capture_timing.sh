#!/usr/bin/env bash
# Whole-process timings of velmaron-capture against the demo's own running time:
#   1. the whole demo recorded with --trace only (aim: under 2 % of the running time),
#   2. the whole demo recorded with --video at --scale 3 (aim: 3 times real time or faster).
# Each is run RUNS times (default 3) under GNU time; the median wall time is reported.
# Usage: bench/capture_timing.sh [BUILD_DIR]   (default: build-capture beside this folder)
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build-capture}" && pwd)"
runs="${RUNS:-3}"
capture="$build/velmaron-capture"
gnu_time=/usr/bin/time
[ -x "$capture" ] || { echo "no $capture: build the target velmaron-capture first" >&2; exit 1; }
[ -x "$gnu_time" ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: apt-get install ffmpeg" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$build"

# Runs the recorder with "$@" RUNS times; prints the median wall time, user+system CPU time
# and peak memory of the run with the median wall time.
measure() {
    local i
    for ((i = 0; i < runs; i++)); do
        "$gnu_time" -f '%e %U %S %M' -o "$work/time.$i" "$capture" -q "$@" >/dev/null
    done
    cat "$work"/time.* | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) {
        printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }'
    rm -f "$work"/time.*
}

# The demo's running time: machine time of its last music clock reading, where the closing
# text follows at once.
"$capture" -q --trace "$work/trace.jsonl" >/dev/null
demo=$(tail -n 1 "$work/trace.jsonl" | sed -E 's/.*"t":([0-9.]+).*/\1/')
calls=$(wc -l <"$work/trace.jsonl")

read -r trace_wall trace_cpu trace_mem < <(measure --trace "$work/trace.jsonl")
read -r video_wall video_cpu video_mem < <(measure --video "$work/demo.mkv" --scale 3)
video_size=$(stat -c %s "$work/demo.mkv")

awk -v demo="$demo" -v calls="$calls" -v runs="$runs" \
    -v tw="$trace_wall" -v tc="$trace_cpu" -v tm="$trace_mem" \
    -v vw="$video_wall" -v vc="$video_cpu" -v vm="$video_mem" -v vs="$video_size" \
    -v cpus="$(nproc)" 'BEGIN {
    printf "velmaron-capture, whole demo: %.2f s of machine time, %d clock readings\n", demo, calls
    printf "median of %d runs, %d CPUs\n\n", runs, cpus
    printf "%-26s %9s %9s %10s %12s\n", "run", "wall s", "CPU s", "peak MB", "vs demo"
    printf "%-26s %9.3f %9.3f %10.1f %11.2f%%\n", "--trace", tw, tc, tm / 1024, 100 * tw / demo
    printf "%-26s %9.3f %9.3f %10.1f %11.1fx\n", "--video --scale 3 (60 fps)", vw, vc, vm / 1024,
        demo / vw
    printf "\nvideo: 960x720 H.264 + FLAC, %.1f MB\n", vs / 1048576
    printf "aims: --trace under 2%% of the demo (%s), --video 3x real time or faster (%s)\n",
        ((100 * tw / demo < 2) ? "met" : "NOT met"), ((demo / vw >= 3) ? "met" : "NOT met")
}'
