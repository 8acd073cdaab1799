#!/usr/bin/env bash
# Serves the web edition (build-web/web/, from scripts/web-build.sh) on 127.0.0.1, with the
# Cross-Origin-Opener-Policy and Cross-Origin-Embedder-Policy headers its threads need.
# Usage: scripts/web-serve.sh [PORT] [FOLDER]   (default 8080 and build-web/web)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
port="${1:-8080}"
folder="${2:-$root/build-web/web}"
[ -f "$folder/index.html" ] || { echo "web-serve: no $folder/index.html: run scripts/web-build.sh first" >&2; exit 1; }
command -v node >/dev/null || { echo "web-serve: node is missing (apt-get install nodejs)" >&2; exit 1; }
exec node "$root/scripts/web-serve.mjs" "$folder" "$port"
