#!/usr/bin/env bash
# The test run's temporary folder, the TMPDIR of every test: `clear DIR` makes it an empty
# folder before the tests; `check DIR` after them names whatever a test left in it, and fails
# when anything is there.
# Usage: temporary_folder.sh clear|check DIR
set -euo pipefail
dir=$2
case "$1" in
clear)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
check)
    [ -d "$dir" ] || { echo "$dir is gone" >&2; exit 1; }
    left=$(find "$dir" -mindepth 1 -maxdepth 2 | sort)
    if [ -n "$left" ]; then
        echo "the tests left $(find "$dir" -mindepth 1 | wc -l) files and folders in $dir:" >&2
        echo "$left" | head -40 >&2
        exit 1
    fi
    echo "the tests left nothing in $dir"
    ;;
*)
    echo "usage: temporary_folder.sh clear|check DIR" >&2
    exit 64
    ;;
esac
