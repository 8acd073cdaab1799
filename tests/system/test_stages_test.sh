#!/usr/bin/env bash
# ./test.sh's STAGES: an unknown or empty list ends it at once with 64 and the list of stages,
# before anything is installed or run; a run prints ctest's closing line only from its own
# tests stage, never from an earlier run's log. test.sh runs here in a copy of its own, with
# every stage's command and cmake and ctest replaced by stubs that write what ran to a record.
# Usage: test_stages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/fuzz" "$work/bin"
cp "$source_dir/test.sh" "$work/tree/"
record=$work/record
stub() { # stub PATH NAME: a command that notes NAME and fails when FAIL names it
    cat >"$1" <<EOF
#!/usr/bin/env bash
echo "$2" >>"$record"
[ "\${FAIL:-}" != "$2" ]
EOF
    chmod +x "$1"
}
stub "$work/tree/scripts/deps.sh" deps
stub "$work/tree/scripts/sanitizers.sh" sanitizers
stub "$work/tree/scripts/package-test.sh" package
stub "$work/tree/scripts/web-test.sh" web
stub "$work/tree/scripts/cross-arm64.sh" arm64
stub "$work/tree/scripts/cross-windows.sh" windows
stub "$work/tree/fuzz/run.sh" fuzzing
stub "$work/bin/cmake" cmake
cat >"$work/bin/ctest" <<EOF
#!/usr/bin/env bash
[ "\$1" = -N ] && exit 0
echo ctest >>"$record"
echo "100% tests passed, 0 tests failed out of 3"
EOF
chmod +x "$work/bin/ctest"

failures=0
# check STAGES CODE CALLS [MUST_SHOW] [MUST_NOT_SHOW]: test.sh with STAGES ends with CODE,
# runs exactly CALLS (the stubs' names in order, space-separated), its output holds
# MUST_SHOW and not MUST_NOT_SHOW. A stale log of an earlier run is there every time.
check() {
    local stages=$1 code=$2 calls=$3 show=${4:-} hide=${5:-} got=0
    rm -rf "$work/tree/build-test" "$record"
    mkdir -p "$work/tree/build-test/logs"
    echo "100% tests passed, 0 tests failed out of 666" >"$work/tree/build-test/logs/ctest.log"
    : >"$record"
    local out
    out=$(cd "$work" && STAGES=$stages PATH="$work/bin:$PATH" tree/test.sh 2>&1) || got=$?
    local ran
    ran=$(tr '\n' ' ' <"$record" | sed 's/ $//')
    local why=""
    [ "$got" -eq "$code" ] || why="exit $got, not $code"
    [ "$ran" = "$calls" ] || why="$why; ran '$ran', not '$calls'"
    [ -z "$show" ] || [[ "$out" == *"$show"* ]] || why="$why; no '$show'"
    [ -z "$hide" ] || [[ "$out" != *"$hide"* ]] || why="$why; shows '$hide'"
    if [ -n "$why" ]; then
        echo "STAGES='$stages'${FAIL:+ FAIL=$FAIL}: ${why#; }; its output:" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    fi
}

list="the stages are: build tests sanitizers fuzzing package web arm64 windows"
for stages in bogus test "build bogus" "tests Tests" "sanitizers fuzz"; do
    check "$stages" 64 "" "unknown stage" "every stage passed"
    check "$stages" 64 "" "$list" "out of 666"
done
check "   " 64 "" "STAGES names no stage; $list" "every stage passed"
# Stages that ran: the stale log's result is never shown.
check sanitizers 0 "deps sanitizers" "every stage passed" "out of 666"
check "fuzzing web" 0 "deps fuzzing web" "every stage passed" "out of 666"
# Named stages run in the stages' own order; by default every stage runs, the cross builds last.
check "web arm64" 0 "deps web arm64" "every stage passed" "out of 666"
check "windows arm64" 0 "deps arm64 windows" "every stage passed" "out of 666"
check "" 0 "deps cmake cmake ctest sanitizers fuzzing package web arm64 windows" "every stage passed" "out of 666"
FAIL=arm64 check arm64 1 "deps arm64" "test.sh: failed: arm64" "out of 666"
FAIL=windows check windows 1 "deps windows" "test.sh: failed: windows" "out of 666"
check tests 0 "deps ctest" "0 tests failed out of 3" "out of 666"
check "build tests" 0 "deps cmake cmake ctest" "out of 3" "out of 666"
FAIL=package check "package web" 1 "deps package web" "test.sh: failed: package" "out of 666"
FAIL=cmake check "build tests" 1 "deps cmake" "tests        not run" "out of 666"
[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "STAGES: unknown names refused with the list, no stale result shown"
