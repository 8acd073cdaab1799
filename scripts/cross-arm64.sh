#!/usr/bin/env bash
# Builds Velmaron for arm64 Linux on an x86-64 Debian machine and tests it under qemu-user:
#
#   1. installs the cross compiler and qemu (crossbuild-essential-arm64, qemu-user-static);
#   2. makes a sysroot of Debian's arm64 development packages, fetched with apt-get download
#      through an apt list of its own (the system's own architectures and lists stay as they
#      are) and unpacked into BUILD_DIR/sysroot, once: it is kept until the package list or
#      the native versions of libopenmpt and zlib change;
#   3. builds with cmake/toolchain-arm64.cmake into BUILD_DIR/build, warnings as errors,
#      RelWithDebInfo with line tables only (-g1): what ctest and step 5 need, the programs,
#      tools, tests and what the install test installs, but no benchmarks (no test runs them);
#   4. runs ctest there under qemu, without the tests of the source tree's own scripts, which
#      run no program of this build (named when they are left out). A test that starts one of
#      the build's programs needs the kernel to hand arm64 programs to qemu: where the machine
#      has that registered (binfmt_misc) it is used, else the tests run in a user namespace of
#      their own with its own registration, which nothing outside the namespace sees;
#   5. records the whole show's trace and WAV with the arm64 and a native velmaron-capture, at
#      once, and compares them byte for byte. The native build also gives the fault shim that
#      the tests preload into the machine's own ffmpeg. It is BUILD_DIR/native, made the first
#      time (as step 3, tests on, benchmarks off); or NATIVE_DIR, a native build configured
#      with the tests (as ./test.sh's build-test is), whose settings are left as they are: only
#      velmaron-capture, the data files and the fault shim are brought up to date in it.
#
# Usage: scripts/cross-arm64.sh [BUILD_DIR] [-- CTEST_ARGUMENT...]
#   BUILD_DIR defaults to build-arm64 beside scripts/; arguments after -- go to ctest, e.g.
#   -- -R EdgeTest to run only some tests.
# JOBS sets the parallel jobs (default: the number of cores). Ends with 1 when a step fails.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
--in-namespace)
    in_namespace=1
    shift
    ;;
--) in_namespace="" ;;
-*)
    usage >&2
    exit 64
    ;;
*) in_namespace="" ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-arm64"
if [ $# -gt 0 ] && [ "$1" != -- ]; then
    build="$1"
    shift
fi
ctest_args=()
if [ $# -gt 0 ]; then
    [ "$1" = -- ] || { usage >&2; exit 64; }
    shift
    ctest_args=("$@")
fi
mkdir -p "$build"
build="$(cd "$build" && pwd)"
jobs="${JOBS:-$(nproc)}"
sysroot="$build/sysroot"
cross="$build/build"
native="${NATIVE_DIR:-$build/native}"

say() { echo "cross-arm64: $*" >&2; }
fail() {
    say "error: $*"
    exit 1
}

# --- The tests, in the namespace made for them (step 4, re-entered) ---------------------------
# The registration of arm64 programs for qemu, with the F flag: qemu is opened now, so that it is
# found from any folder and any mount namespace.
binfmt_entry() {
    local magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":velmaron-aarch64:M::$magic:$mask:$1:F"
}

# The tests of the source tree's own scripts, which start no program of this build and run the
# same in the native build's ctest: left out here, by name, with the reason.
left_out=(
    "RunScriptWithoutADisplaySaysSoFirstAndItsBuildInstalls:builds and runs the native programs from a copy of the source tree with ./run.sh"
    "TestScriptRefusesUnknownStagesAndShowsNoStaleResult:tests ./test.sh's stages against stubs"
    "PackageScriptInstallsOnlyWhatPackagingNeeds:tests scripts/package.sh against a stub"
    "EveryScriptAnswersHelpAndDoesNothingElse:tests the scripts' --help"
)
exclude=""
for entry in "${left_out[@]}"; do exclude+="${exclude:+|}^${entry%%:*}\$"; done

run_tests() {
    # qemu started by the kernel finds the arm64 loader and libraries in the sysroot.
    export QEMU_LD_PREFIX="$sysroot"
    (cd "$cross" && ctest --output-on-failure -j"$jobs" --timeout 1800 -E "$exclude" \
        "${ctest_args[@]+"${ctest_args[@]}"}")
}

if [ -n "$in_namespace" ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    binfmt_entry "$(command -v qemu-aarch64-static)" >/proc/sys/fs/binfmt_misc/register
    run_tests
    exit
fi

start_time="$(date +%s)"
# --- Host tools --------------------------------------------------------------------------------
"$root/scripts/deps.sh"
"$root/scripts/deps.sh" --only crossbuild-essential-arm64 qemu-user-static
command -v aarch64-linux-gnu-g++ >/dev/null || fail "aarch64-linux-gnu-g++ is missing"
command -v qemu-aarch64-static >/dev/null || fail "qemu-aarch64-static is missing"

# --- The sysroot (step 2) ----------------------------------------------------------------------
# What the build links and the tests need, as on an arm64 Debian system; their dependencies are
# added by apt.
packages=(libc6-dev libstdc++-12-dev libsdl2-dev libopenmpt-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev)

# The machine's own apt sources as one list, each line for arm64 only.
archive_lines() {
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg signed=""
    [ -f "$keyring" ] && signed=" signed-by=$keyring"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        awk -v opts="[arch=arm64$signed]" '
            /^URIs:/ { uri = $2 }
            /^Suites:/ { n = split(substr($0, index($0, $2)), suites, " ") }
            /^Components:/ { comps = substr($0, index($0, $2)) }
            /^$/ { flush() }
            END { flush() }
            function flush(   i) {
                if (uri != "") for (i = 1; i <= n; i++) print "deb " opts " " uri " " suites[i] " " comps
                uri = ""; n = 0
            }' /etc/apt/sources.list.d/debian.sources
    fi
    if [ -f /etc/apt/sources.list ]; then
        awk -v opts="[arch=arm64$signed]" '$1 == "deb" && $2 !~ /^\[/ {
            $1 = ""; print "deb " opts $0 }' /etc/apt/sources.list
    fi
}

apt_dir="$build/apt"
# apt-get and apt-cache with the private list, for arm64 alone; the system's own sources, lists
# and architectures stay untouched.
private_apt() {
    local tool=$1
    shift
    "$tool" -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o Dir::State::Status="$apt_dir/status" -o APT::Architecture=arm64 \
        -o APT::Architectures=arm64 -o APT::Sandbox::User=root "$@"
}

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
# The sound and the checksums must come from the same library versions as the native build's.
openmpt_version="$(installed_version libopenmpt-dev)"
zlib_version="$(installed_version zlib1g-dev)"
[ -n "$openmpt_version" ] && [ -n "$zlib_version" ] ||
    fail "libopenmpt-dev and zlib1g-dev must be installed (scripts/deps.sh)"
recipe=1
stamp="$sysroot/.made-r$recipe-$(echo "${packages[*]} $openmpt_version $zlib_version" | md5sum | cut -c1-12)"
if [ ! -f "$stamp" ]; then
    sysroot_start="$(date +%s)"
    rm -rf "$sysroot" "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$sysroot"
    : >"$apt_dir/status"
    archive_lines >"$apt_dir/sources.list"
    [ -s "$apt_dir/sources.list" ] || fail "no Debian archive found in the apt sources"
    say "reading the arm64 package index"
    private_apt apt-get update -qq || fail "cannot read the arm64 package index"
    # Every package the list needs, by name; virtual names (in angle brackets) are left out, as
    # a real package provides each.
    mapfile -t closure < <(private_apt apt-cache depends --recurse --no-recommends --no-suggests \
        --no-conflicts --no-breaks --no-replaces --no-enhances "${packages[@]}" |
        awk '/^[a-z0-9]/ { print $1 }' | sort -u)
    [ ${#closure[@]} -gt 0 ] || fail "apt-cache found none of ${packages[*]} for arm64"
    say "downloading ${#closure[@]} arm64 packages"
    names=()
    for p in "${closure[@]}"; do
        case "$p" in
        libopenmpt-dev | libopenmpt0) names+=("$p=$openmpt_version") ;;
        zlib1g-dev | zlib1g) names+=("$p=$zlib_version") ;;
        *) names+=("$p") ;;
        esac
    done
    (cd "$apt_dir/debs" && private_apt apt-get download -qq "${names[@]}" >"$apt_dir/download.log" 2>&1) ||
        fail "downloading the packages failed; see $apt_dir/download.log"
    say "unpacking them into $sysroot"
    for deb in "$apt_dir/debs"/*.deb; do
        dpkg-deb -x "$deb" "$sysroot" || fail "cannot unpack $deb"
    done
    rm -rf "$apt_dir/debs" "$apt_dir/cache"
    touch "$stamp"
    say "sysroot made in $(($(date +%s) - sysroot_start)) s"
fi

# --- The native recorder, and the fault shim for the machine's own ffmpeg ----------------------
# RelWithDebInfo with line tables only (-g1): enough for a backtrace, the same code as with -g
# (GCC's debugging information never changes what it generates), and a third less to compile.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
say "native velmaron-capture in $native"
# Configured once; after that the build itself configures again when a CMakeLists.txt changes.
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
        -DVELMARON_TESTS=ON -DVELMARON_BENCH=OFF >"$build/native-configure.log" 2>&1 ||
        fail "configuring the native build failed; see $build/native-configure.log"
fi
grep -qs '^VELMARON_TESTS:BOOL=ON' "$native/CMakeCache.txt" ||
    fail "$native is configured without the tests, which give the fault shim"
native_start="$(date +%s)"
cmake --build "$native" -j"$jobs" --target velmaron-capture data velmaron_fault_shim \
    >"$build/native-build.log" 2>&1 || fail "the native build failed; see $build/native-build.log"
say "native part up to date in $(($(date +%s) - native_start)) s"
host_shim="$(find "$native/tests" -name 'libvelmaron_fault_shim.so' | head -1)"
[ -n "$host_shim" ] || fail "the native build made no fault shim"

# --- The arm64 build (step 3) ------------------------------------------------------------------
say "building for arm64 in $cross"
build_start="$(date +%s)"
cmake -S "$root" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-arm64.cmake" \
    -DVELMARON_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_WERROR=ON \
    "${line_tables[@]}" -DVELMARON_BENCH=OFF -DVELMARON_HOST_FAULT_SHIM="$host_shim" \
    >"$build/configure.log" 2>&1 || fail "configuring failed; see $build/configure.log"
cmake --build "$cross" -j"$jobs" >"$build/build.log" 2>&1 ||
    fail "the build failed; see $build/build.log"
say "built in $(($(date +%s) - build_start)) s"

# --- The tests under qemu (step 4) -------------------------------------------------------------
# This script again, for the tests, in a user and mount namespace of its own whose users are
# the machine's, one for one (the tests that drop root's rights become another user), held
# until its users are mapped.
in_own_namespace() {
    local go="$build/namespace-go" pid
    rm -f "$go"
    mkfifo "$go"
    JOBS="$jobs" unshare --user --mount bash -c 'read -r _ <"$0" && exec "${@}"' "$go" \
        bash "${BASH_SOURCE[0]}" --in-namespace "$build" -- "${ctest_args[@]}" &
    pid=$!
    while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if ! { echo "0 0 4294967295" >"/proc/$pid/uid_map" &&
        echo "0 0 4294967295" >"/proc/$pid/gid_map"; } 2>/dev/null; then
        say "cannot map the namespace's users"
        kill "$pid" 2>/dev/null || true
    fi
    echo go >"$go"
    local code=0
    wait "$pid" || code=$?
    rm -f "$go"
    return "$code"
}

say "left out of ctest under qemu, as they run no program of this build:"
for entry in "${left_out[@]}"; do say "  ${entry%%:*}: ${entry#*:}"; done
tests_start="$(date +%s)"
status=0
if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null; then
    say "running ctest under qemu, started by the machine's binfmt_misc"
    run_tests || status=1
elif unshare --user --map-root-user --mount true 2>/dev/null; then
    say "running ctest under qemu, in a user namespace with its own binfmt_misc"
    in_own_namespace || status=1
else
    say "no binfmt_misc for arm64 and no user namespace to make one: the tests that start a"
    say "program of the build will fail"
    run_tests || status=1
fi
say "ctest took $(($(date +%s) - tests_start)) s"

# --- The whole show, arm64 against native (step 5) ---------------------------------------------
show="$build/show"
rm -rf "$show"
mkdir -p "$show"
say "recording the whole show's trace and WAV with both"
show_start="$(date +%s)"
# Both at once: the native one is done long before the emulated one. What the demo writes on
# standard output goes beside the recordings.
(cd "$native" && ./velmaron-capture --quiet --trace "$show/native.trace" --wav "$show/native.wav" \
    >"$show/native.out") &
native_recording=$!
(cd "$cross" && qemu-aarch64-static -L "$sysroot" ./velmaron-capture --quiet \
    --trace "$show/arm64.trace" --wav "$show/arm64.wav" >"$show/arm64.out") ||
    fail "the arm64 recording failed"
wait "$native_recording" || fail "the native recording failed"
say "recorded in $(($(date +%s) - show_start)) s"
for kind in trace wav; do
    if cmp -s "$show/native.$kind" "$show/arm64.$kind"; then
        say "the whole show's $kind is byte for byte the same ($(stat -c %s "$show/arm64.$kind") bytes)"
    else
        say "the whole show's $kind differs: $(cmp "$show/native.$kind" "$show/arm64.$kind" || true)"
        status=1
    fi
done
say "done in $(($(date +%s) - start_time)) s"
[ "$status" -eq 0 ] || fail "a step failed; the tests' output is above"
