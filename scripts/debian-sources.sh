#!/usr/bin/env bash
# Sourced by the scripts that build libraries from Debian's own source packages (the web and the
# Windows builds): fetches a source package at a given version through a deb-src list of its
# own, made from the machine's Debian archives, so the system's sources and lists stay as they
# are. The caller defines fail MESSAGE and say MESSAGE.
#
#   debian_installed_version PACKAGE          the installed version of PACKAGE, or nothing
#   debian_fetch_source APT_DIR DEST NAME VERSION [--same-upstream]
#                                             unpacks source package NAME=VERSION into DEST,
#                                             with its private apt state in APT_DIR; with
#                                             --same-upstream, when the archive no longer has
#                                             VERSION, the newest of the same upstream version
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
    -h | --help)
        sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    esac
    echo "debian-sources.sh is sourced by other scripts, not run (see --help)" >&2
    exit 64
fi

debian_installed_version() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

# One deb-src line per Debian archive and suite in the machine's apt sources (updates and
# security too: an installed version may come from either).
debian_source_lines() {
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg opts=""
    [ -f "$keyring" ] && opts="[signed-by=$keyring] "
    {
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            awk '
                /^URIs:/ { uri = $2 }
                /^Suites:/ { n = split(substr($0, index($0, $2)), suites, " ") }
                /^$/ { flush() }
                END { flush() }
                function flush(   i) {
                    if (uri != "") for (i = 1; i <= n; i++) print uri, suites[i]
                    uri = ""; n = 0
                }' /etc/apt/sources.list.d/debian.sources
        fi
        if [ -f /etc/apt/sources.list ]; then
            awk '$1 == "deb" && $2 !~ /^\[/ { print $2, $3 }' /etc/apt/sources.list
        fi
    } | awk -v opts="$opts" '$1 ~ /debian/ && !seen[$0]++ { print "deb-src " opts $1 " " $2 " main" }'
}

# apt-get (or apt-cache, with --cache first) with the private list in APT_DIR.
debian_source_apt() {
    local dir=$1 tool=apt-get
    shift
    if [ "$1" = --cache ]; then
        tool=apt-cache
        shift
    fi
    "$tool" -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o APT::Sandbox::User=root "$@"
}

debian_read_source_index() {
    local dir=$1
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    debian_source_lines >"$dir/sources.list"
    [ -s "$dir/sources.list" ] || fail "no Debian archive found in the apt sources"
    say "fetching the source index of $(awk '{ print $(NF - 1) }' "$dir/sources.list" | paste -sd' ')"
    debian_source_apt "$dir" update -qq || fail "cannot read the source index"
    touch "$dir/updated"
    debian_index_read_now=1
}

# The versions of source package NAME the index has, newest first.
debian_source_versions() {
    debian_source_apt "$1" --cache showsrc "$2" 2>/dev/null |
        awk -v name="$2" '/^Package:/ { p = $2 } /^Version:/ && p == name { print $2 }' |
        sort -u | sort -rV
}

# An index read earlier that does not have the version asked for is read again. With
# --same-upstream the versions of the same upstream version are tried newest first, while the
# one asked for cannot be fetched (a mirror may lack a file of the index).
debian_fetch_source() {
    local dir=$1 dest=$2 name=$3 version=$4 same_upstream=${5:-} v
    local candidates=("$version")
    [ -f "$dir/updated" ] || debian_read_source_index "$dir"
    mkdir -p "$dest"
    # An index read by this script already is as new as the archive's.
    if [ -z "${debian_index_read_now:-}" ] &&
        ! debian_source_versions "$dir" "$name" | grep -qxF -- "$version"; then
        debian_read_source_index "$dir"
    fi
    if [ "$same_upstream" = --same-upstream ]; then
        while read -r v; do
            [ "${v%-*}" = "${version%-*}" ] && [ "$v" != "$version" ] && candidates+=("$v")
        done < <(debian_source_versions "$dir" "$name")
    fi
    for v in "${candidates[@]}"; do
        if (cd "$dest" && debian_source_apt "$dir" source -qq "$name=$v" >/dev/null 2>&1); then
            [ "$v" = "$version" ] || say "$name $version cannot be fetched; took $v, the same upstream version"
            return 0
        fi
    done
    fail "cannot fetch the source of $name $version"
}
