#!/usr/bin/env bash
# scripts/package.sh installs only what building and packaging need: the build's packages
# (deps.sh run) and its own few, never the whole test toolchain. It runs here in a copy of its
# own, with deps.sh writing what it was asked for and cmake stopping the run at the build.
# Usage: package_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/package.sh" "$work/tree/scripts/"
cat >"$work/tree/scripts/deps.sh" <<EOF2
#!/usr/bin/env bash
echo "deps.sh \$*" >>"$work/asked"
EOF2
printf '#!/bin/sh\nexit 3\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho\n' >"$work/bin/dpkg-buildflags"
chmod +x "$work/tree/scripts/deps.sh" "$work/bin/cmake" "$work/bin/dpkg-buildflags"
: >"$work/asked"
code=0
PATH="$work/bin:$PATH" SOURCE_DATE_EPOCH=0 "$work/tree/scripts/package.sh" >"$work/out" 2>&1 ||
    code=$?
expected="deps.sh run
deps.sh --only dpkg-dev file"
if [ "$code" -ne 3 ] || [ "$(cat "$work/asked")" != "$expected" ]; then
    echo "package.sh ended with $code (3 expected, from the stub cmake) and asked for:" >&2
    cat "$work/asked" >&2
    echo "instead of:" >&2
    echo "$expected" >&2
    cat "$work/out" >&2
    exit 1
fi
echo "package.sh asks for the build's packages and its own, no test tools"
