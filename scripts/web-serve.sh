#!/usr/bin/env bash
# Serves the web edition (build-web/web/, from scripts/web-build.sh) on 127.0.0.1, with the
# Cross-Origin-Opener-Policy and Cross-Origin-Embedder-Policy headers its threads need, the
# brotli and gzip copies the build made, and validators for a cheap reload (scripts/web-serve.mjs).
# Usage: scripts/web-serve.sh [PORT] [FOLDER]   (default 8080 and build-web/web; PORT 0 picks one)
# Exit codes: 64 bad arguments, 66 no page in FOLDER, 69 the port in use.
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" && exit 0 ;; esac
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -le 2 ] || { echo "web-serve: usage: scripts/web-serve.sh [PORT] [FOLDER]" >&2; exit 64; }
port="${1:-8080}"
folder="${2:-$root/build-web/web}"
command -v node >/dev/null || { echo "web-serve: node is missing (apt-get install nodejs)" >&2; exit 69; }
exec node "$root/scripts/web-serve.mjs" "$folder" "$port"
