#!/usr/bin/env bash
# Builds everything (installing the Debian packages it needs when they are missing) and runs
# every test, then the sanitizer runs, a short fuzzing run of each fuzz target, the package
# test, the web edition's tests and the two cross builds: arm64 (scripts/cross-arm64.sh: the
# arm64 build, its tests under qemu and the show compared with the native one) and windows
# (scripts/cross-windows.sh: the Windows build, its tests and a window under wine, the show
# compared with the native one, the release zip). Prints one line per test program and per
# stage; a failure is shown in full, and every stage's whole output is kept in
# build-test/logs/. Ends with ctest's closing line.
# FUZZ_SECONDS sets how long each fuzz target runs (default 30); STAGES names the stages to run
# (default: "build tests sanitizers fuzzing package web arm64 windows"); an unknown name ends
# it at once with 64.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
stage_names=(build tests sanitizers fuzzing package web arm64 windows)
# The stages asked for are checked before anything is installed or run: a misspelt name
# must not pass as a run in which every stage passed.
read -ra asked <<<"${STAGES:-${stage_names[*]}}"
if [ ${#asked[@]} -eq 0 ]; then
    echo "test.sh: STAGES names no stage; the stages are: ${stage_names[*]}" >&2
    exit 64
fi
for name in "${asked[@]}"; do
    if [[ " ${stage_names[*]} " != *" $name "* ]]; then
        echo "test.sh: unknown stage '$name' in STAGES; the stages are: ${stage_names[*]}" >&2
        exit 64
    fi
done
cd "$(dirname "$0")"
scripts/deps.sh
logs=build-test/logs
mkdir -p "$logs"
failed=()
tests_ran=""

# Runs stage NAME as COMMAND..., its output in $logs/NAME.log: one line when it passes, the
# whole output when it fails.
stage() {
    local name=$1
    shift
    local log="$logs/$name.log" start=$SECONDS
    if "$@" >"$log" 2>&1; then
        printf '%-12s passed (%d s)\n' "$name" $((SECONDS - start))
    else
        printf '%-12s FAILED (%d s); its output (%s):\n' "$name" $((SECONDS - start)) "$log"
        cat "$log"
        failed+=("$name")
    fi
}

# Optimised as RelWithDebInfo, with line tables and function names for a failed test's stack
# but no fuller debugging information, which made the build a fifth slower.
build() {
    local flags="-O2 -g1 -DNDEBUG"
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_WERROR=ON \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" &&
        cmake --build build-test -j"$(nproc)"
}

# Every ctest test, summed up per test program: the program, its passed (and failed or
# skipped) tests; then the whole output of each failed test, and ctest's closing line.
tests() {
    local log="$logs/ctest.log" code=0 start=$SECONDS
    # An earlier run's log must never stand for this run's result.
    rm -f "$log"
    tests_ran=1
    (cd build-test && ctest --output-on-failure -j"$(nproc)" --timeout 900) >"$log" 2>&1 ||
        code=$?
    (cd build-test && ctest -N -V) >"$logs/ctest-list.log" 2>&1 || true
    awk '
        FNR == NR {
            if (match($0, /^[0-9]+: Test command: [^ ]+/)) {
                n = $1; sub(/:$/, "", n)
                prog = $4; sub(/.*\//, "", prog)
                program[n] = prog
            }
            next
        }
        /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
            n = $0; sub(/^[^#]*#/, "", n); sub(/:.*/, "", n)
            p = (n in program) ? program[n] : "other"
            if (!(p in seen)) { seen[p] = 1; order[++count] = p }
            if ($0 ~ / Passed +[0-9.]+ sec$/) pass[p]++
            else if ($0 ~ /Skipped/) skip[p]++
            else fail[p]++
        }
        END {
            for (i = 1; i <= count; i++) {
                p = order[i]
                line = sprintf("  %-28s %4d passed", p, pass[p])
                if (fail[p]) line = line sprintf(", %d FAILED", fail[p])
                if (skip[p]) line = line sprintf(", %d skipped", skip[p])
                print line
            }
        }' "$logs/ctest-list.log" "$log" | sort
    if [ "$code" -ne 0 ]; then
        echo "Output of the failed tests:"
        # A failed test's line and what ctest printed after it, up to the next test's line.
        awk '
            /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
                show = ($0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /Skipped/)
                if (show) {
                    name = $0; sub(/^[^#]*#[0-9]+: /, "", name); sub(/ \.\.\.*.*$/, "", name)
                    status = $0; sub(/^.* \.\.\.*/, "", status); sub(/^ +/, "", status)
                    print "--- " name ": " status
                }
                next
            }
            /^ +Start +[0-9]+: / { next }
            /tests passed, .* tests failed out of/ { show = 0 }
            /^The following tests FAILED:/ { show = 1 }
            show { print }' "$log"
    fi
    grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" || echo "ctest ended with $code"
    printf '%-12s %s (%d s)\n' "tests" "$([ "$code" -eq 0 ] && echo passed || echo FAILED)" \
        $((SECONDS - start))
    return "$code"
}

stages=" ${asked[*]} "
wanted() { [[ "$stages" == *" $1 "* ]]; }
wanted build && stage build build
if wanted tests; then
    if [ ${#failed[@]} -eq 0 ]; then
        tests || failed+=(tests)
    else
        echo "tests        not run: the build failed"
        failed+=(tests)
    fi
fi
wanted sanitizers && stage sanitizers scripts/sanitizers.sh
wanted fuzzing && stage fuzzing fuzz/run.sh "${FUZZ_SECONDS:-30}"
wanted package && stage package scripts/package-test.sh
# The web stage takes the data files, the font and the desktop recorder from build-test when
# it is there, rather than building them once more in a folder of its own.
web_native=()
[ -f build-test/CMakeCache.txt ] && web_native=(env VELMARON_NATIVE_BUILD="$PWD/build-test")
wanted web && stage web "${web_native[@]}" scripts/web-test.sh
# The native build made above, when this run made it, serves the cross stages' comparisons.
if wanted build; then native=$PWD/build-test; else native=""; fi
wanted arm64 && NATIVE_DIR=$native stage arm64 scripts/cross-arm64.sh
wanted windows && NATIVE_DIR=$native stage windows scripts/cross-windows.sh

if [ ${#failed[@]} -eq 0 ]; then
    echo "test.sh: every stage passed"
else
    echo "test.sh: failed: ${failed[*]}"
fi
# ctest's closing line, only from a tests stage of this run.
if [ -n "$tests_ran" ]; then
    grep -hE "tests passed, [0-9]+ tests? failed out of [0-9]+" "$logs/ctest.log" || true
fi
[ ${#failed[@]} -eq 0 ]
