#!/usr/bin/env bash
# Builds everything (installing the Debian packages it needs when they are missing) and runs
# every test, then the sanitizer runs and a short fuzzing run of each fuzz target.
# FUZZ_SECONDS sets how long each fuzz target runs (default 30).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
echo "=== build and unit tests (build-test/) ==="
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_WERROR=ON >/dev/null
cmake --build build-test -j"$(nproc)"
(cd build-test && ctest --output-on-failure -j"$(nproc)" --timeout 900)
echo "=== sanitizers (scripts/sanitizers.sh) ==="
scripts/sanitizers.sh
echo "=== fuzzing (fuzz/run.sh ${FUZZ_SECONDS:-30}) ==="
fuzz/run.sh "${FUZZ_SECONDS:-30}"
scripts/package-test.sh
echo "=== web edition (scripts/web-test.sh) ===" && scripts/web-test.sh
