#!/usr/bin/env bash
# The sanitizer runs, built with clang, each in its own build folder:
#
# build-asan/  AddressSanitizer and UndefinedBehaviorSanitizer (every report fatal): records the
#              whole demo in virtual time with velmaron-capture (trace and WAV) twice, through
#              the effects' fast loops and through their plain loops (VELMARON_REFERENCE_LOOPS=1),
#              and compares the two traces; then runs the effects suite (both loop paths side
#              by side) and the reliability suite, the demo on bad data files and under faults.
# build-tsan/  ThreadSanitizer: the real-time paths where the audio thread meets the program,
#              on SDL's dummy video and audio drivers: the SDL host's runs, the sound kit's
#              tests and whole real-time runs of the demo.
#
#     scripts/sanitizers.sh [asan|tsan]...    (both when none is named)
#
# Only the targets these runs need are built, with line tables for the reports' stacks (no
# further debugging information). The ASan runs go side by side: the two recordings, then the
# effects suite beside the reliability suite in shards (GoogleTest's own), one per core; the
# TSan suites, whose real-time runs must not be crowded, one after another. Any sanitizer
# report, failing test or missing tool fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
fi

. scripts/need-clang.sh "sanitizers.sh"
runs=("$@")
[ ${#runs[@]} -eq 0 ] && runs=(asan tsan)
for run in "${runs[@]}"; do
    case $run in
    asan | tsan) ;;
    *)
        echo "usage: scripts/sanitizers.sh [asan|tsan]..." >&2
        exit 64
        ;;
    esac
done

# Configures build folder $1 with clang and the sanitizer flags $2, and builds the targets that
# follow.
build() {
    local dir=$1 flags=$2
    shift 2
    local generator=()
    command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ] && generator=(-G Ninja)
    CC=clang CXX=clang++ cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMARON_WERROR=ON -DVELMARON_TESTS=ON -DVELMARON_BENCH=OFF \
        "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
        "-DCMAKE_EXE_LINKER_FLAGS=$flags" >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$@"
}

symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=$symbolizer
# Every report also goes to a file of its own in reports/ (log_path), so that one written while
# a test had standard error captured, or by a child whose output a test kept, is still shown:
# show_reports prints them after each run and fails it when there are any.
reports="$PWD/build-sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# What libdbus (under SDL's video) keeps at exit is no leak of this program's.
echo "leak:libdbus-1.so" >"$reports/leaks.supp"
export LSAN_OPTIONS="suppressions=$reports/leaks.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan${symbolizer:+:external_symbolizer_path=$symbolizer}"

# show_reports WHAT: prints the reports written so far, and fails when there are any.
show_reports() {
    local report found=""
    for report in "$reports"/asan.* "$reports"/ubsan.* "$reports"/tsan.*; do
        [ -e "$report" ] || continue
        found=1
        echo "sanitizers.sh: a report during $1 ($(basename "$report")):" >&2
        cat "$report" >&2
    done
    [ -z "$found" ]
}

asan() {
    echo "=== sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) ==="
    build build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        velmaron-capture effects_tests reliability_tests
    rm -f build-asan/demo.*
    echo "--- the whole demo in virtual time, fast and reference loops: velmaron-capture --trace --wav"
    together record fast -- record reference || { show_reports "the recordings"; exit 1; }
    show_reports "the recordings"
    # Every frame's video memory is in the trace: both loop paths drew the same demo.
    if ! cmp -s build-asan/demo.fast.jsonl build-asan/demo.reference.jsonl; then
        echo "sanitizers.sh: the fast and the plain loops recorded different traces" >&2
        exit 1
    fi
    echo "the traces of both loop paths are the same"
    echo "--- effects_tests and reliability_tests ($jobs shards)"
    local suites=(build-asan/effects_tests --gtest_brief=1) shard
    for ((shard = 0; shard < jobs; shard++)); do
        suites+=(-- env GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$shard"
            build-asan/reliability_tests --gtest_brief=1)
    done
    together "${suites[@]}" || { show_reports "the suites"; exit 1; }
    show_reports "the suites"
}

# record LOOPS: the whole demo recorded under ASan/UBSan with the fast or the reference loops.
record() {
    local loops=$1 out=build-asan/demo.$1 code=0 force=""
    if [ "$loops" = reference ]; then force=1; fi
    VELMARON_REFERENCE_LOOPS=$force build-asan/velmaron-capture -q --trace "$out.jsonl" \
        --wav "$out.wav" >"$out.txt" || code=$?
    if [ "$code" -ne 0 ]; then
        echo "sanitizers.sh: velmaron-capture under ASan/UBSan ended with code $code ($loops loops)" >&2
        return 1
    fi
    if [ "$(wc -l <"$out.txt")" -ne 19 ] || [ ! -s "$out.jsonl" ] || [ ! -s "$out.wav" ]; then
        echo "sanitizers.sh: the recorded run did not reach the closing text ($loops loops):" >&2
        cat "$out.txt" >&2
        return 1
    fi
    echo "recorded $(wc -l <"$out.jsonl") clock readings and the closing text, no reports ($loops loops)"
}

# together COMMAND... [-- COMMAND...]...: runs the commands side by side, each one's output in a
# log of its own, printed in their order once all have ended; fails when any of them failed.
together() {
    local logs=() pids=() command=() i status=0 log
    while [ $# -gt 0 ]; do
        command=()
        while [ $# -gt 0 ] && [ "$1" != -- ]; do
            command+=("$1")
            shift
        done
        [ $# -eq 0 ] || shift
        log=$(mktemp)
        logs+=("$log")
        "${command[@]}" >"$log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || status=1
        cat "${logs[$i]}"
        rm -f "${logs[$i]}"
    done
    return $status
}

tsan() {
    echo "=== sanitizers: ThreadSanitizer (build-tsan/) ==="
    build build-tsan "-fsanitize=thread -fno-omit-frame-pointer" \
        host_tests soundkit_tests reliability_realtime_tests
    export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
    for suite in host_tests soundkit_tests reliability_realtime_tests; do
        echo "--- $suite"
        local code=0
        build-tsan/"$suite" --gtest_brief=1 || code=$?
        show_reports "$suite" || code=1
        if [ "$code" -ne 0 ]; then
            echo "sanitizers.sh: $suite ended with code $code" >&2
            exit 1
        fi
    done
}

for run in "${runs[@]}"; do
    start=$SECONDS
    "$run"
    echo "=== sanitizers: $run clean ($((SECONDS - start)) s) ==="
done
