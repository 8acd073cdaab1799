# shellcheck shell=bash
# What the web edition's benchmarks (bench/web_seek.sh, bench/web_timing.sh) share, sourced by
# them with their build folder (default: build-web beside this folder): its paths, the tools
# every one needs, a scratch folder that goes at exit with the page's server, the median of a
# command's wall times, and the start of that server.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build-web}" && pwd)"
native="$build/native"
capture="$native/velmaron-capture"
gnu_time=/usr/bin/time
# How many times median() runs a command: the benchmark's own count, set before it sources this.
: "${runs:?runs must be set before sourcing web_common.sh}"

# die MESSAGE: says it on standard error and stops the benchmark.
die() {
    echo "$*" >&2
    exit 1
}

[ -x "$capture" ] || die "no $capture: run scripts/web-test.sh first"
[ -x "$gnu_time" ] || die "GNU time is missing: apt-get install time"

work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# median NAME COMMAND...: the median wall time of RUNS runs, in seconds.
median() {
    local name="$1" i
    shift
    for ((i = 0; i < runs; i++)); do
        "$gnu_time" -f '%e' -o "$work/time-$name.$i" "$@" >/dev/null 2>&1 || die "failed: $*"
    done
    cat "$work/time-$name".* | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1 }'
}

# start_server: the build's web folder served on a free port (scripts/web-serve.mjs), its
# address in url.
# shellcheck source=scripts/web-server.sh
. "$root/scripts/web-server.sh"
start_server() {
    start_web_server "$build/web" "$work/serve.log" ||
        die "the server did not start: $(cat "$work/serve.log")"
}
