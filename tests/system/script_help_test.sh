#!/usr/bin/env bash
# Every script a user runs answers --help (and -h) with its own usage, exit 0, and does nothing
# else: no build folder made, no package installed, nothing started. Run from a copy of the
# scripts, so that a script that ignored --help would act on the copy, not on the tree.
# Usage: script_help_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -a "$source_dir/run.sh" "$source_dir/test.sh" "$work/"
mkdir -p "$work/scripts" "$work/bench" "$work/fuzz"
cp -a "$source_dir"/scripts/*.sh "$source_dir"/scripts/*.mjs "$work/scripts/"
cp -a "$source_dir"/bench/*.sh "$work/bench/"
cp -a "$source_dir"/fuzz/run.sh "$work/fuzz/"
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
scripts=(run.sh test.sh fuzz/run.sh)
for f in "$work"/scripts/*.sh "$work"/bench/*.sh; do
    name="${f#"$work"/}"
    # Sourced helpers, not commands.
    case "$name" in scripts/need-clang.sh | scripts/web-server.sh | bench/web_common.sh) continue ;; esac
    scripts+=("$name")
done
for name in "${scripts[@]}"; do
    for flag in --help -h; do
        before="$(cd "$work" && find . | sort)"
        code=0
        out="$(cd "$work" && PATH="/usr/bin:/bin" timeout 20 "./$name" "$flag" 2>&1)" || code=$?
        if [ "$code" -ne 0 ]; then
            fail "$name $flag: exit $code: $(head -3 <<<"$out")"
            continue
        fi
        # The first line of its usage is the first line of its head comment.
        first="$(sed -n '2s/^# \{0,1\}//p' "$work/$name")"
        grep -qF -- "$first" <<<"$out" || fail "$name $flag: not its usage: $(head -3 <<<"$out")"
        after="$(cd "$work" && find . | sort)"
        [ "$before" = "$after" ] || fail "$name $flag: made files: $(diff <(echo "$before") <(echo "$after") | head -3)"
    done
done
[ "$failures" -eq 0 ] && echo "every script answers --help (${#scripts[@]} scripts)"
[ "$failures" -eq 0 ]
