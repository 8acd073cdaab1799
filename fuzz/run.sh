#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for SECONDS (default 30),
# the two side by side, each on its seed corpus and the corpus it has grown so far.
#
#     fuzz/run.sh [SECONDS]
#
# libfile_fuzz: the library reader on arbitrary file bytes.
# music_fuzz:   the music file's bytes through the sound kit's set-up, StartMusic and the
#               first ReadMusicClock.
# A crash, a sanitizer report, a leak or a hang (over 10 s on one input) fails the run; the
# input that did it is left in build-fuzz/artifacts/ and the target's log is printed. Replay
# one with: build-fuzz/music_fuzz build-fuzz/artifacts/music-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
fi
seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: fuzz/run.sh [SECONDS]  (a whole number of seconds per target, default 30)" >&2
    exit 64
fi
. scripts/need-clang.sh "fuzz/run.sh"

build=build-fuzz
generator=()
command -v ninja >/dev/null && [ ! -f "$build/Makefile" ] && generator=(-G Ninja)
# Line tables are all the debugging information a report's stack needs.
CC=clang CXX=clang++ cmake -S fuzz -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" -DVELMARON_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target libfile_fuzz music_fuzz fuzz_seeds

root=$(pwd)/$build
mkdir -p "$root/artifacts"
declare -A max_len=([libfile]=8192 [music]=16384)
pids=()
for target in libfile music; do
    mkdir -p "$root/corpus/$target"
    # LeakSanitizer is on; -timeout makes a hang a failure.
    "$root/${target}_fuzz" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/artifacts/$target-" \
        "$root/corpus/$target" "$root/seeds/$target" >"$root/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for i in 0 1; do
    target=$([ "$i" -eq 0 ] && echo libfile || echo music)
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$root/$target.log")
        echo "fuzz: ${target}_fuzz ran ${runs:-?} inputs in ${seconds} s, no failure" \
             "(corpus: $(ls "$root/corpus/$target" | wc -l) inputs)"
    else
        status=1
        echo "fuzz: ${target}_fuzz FAILED; its log:" >&2
        cat "$root/$target.log" >&2
    fi
done
exit $status
