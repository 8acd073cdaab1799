# shellcheck shell=bash
# Sourced by the web edition's test and benchmarks: start_web_server FOLDER LOG serves FOLDER
# on a free port with scripts/web-serve.mjs in the background, its output in LOG, and waits up
# to five seconds for its address. Sets `server` to its process and `url` to the address;
# returns 1 (the log says why) when it did not start.
start_web_server() {
    local folder=$1 log=$2
    node "$(dirname "${BASH_SOURCE[0]}")/web-serve.mjs" "$folder" 0 >"$log" 2>&1 &
    server=$!
    for _ in $(seq 50); do
        grep -q "^serving " "$log" && break
        sleep 0.1
    done
    url="$(sed -n 's/^serving //p' "$log")"
    [ -n "$url" ]
}
