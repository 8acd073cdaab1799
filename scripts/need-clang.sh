# Sourced by the scripts that build with clang: fails loudly, naming the Debian packages, when
# clang or clang++ is missing. $1 names the calling script in the message.
for tool in clang clang++; do
    if ! command -v "$tool" >/dev/null; then
        echo "$1: $tool not found; install the Debian packages clang and libclang-rt-dev" \
             "(scripts/deps.sh does)" >&2
        exit 1
    fi
done
