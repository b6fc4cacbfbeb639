#!/bin/sh
# Fetches Debian's SuiteSparse source package, of the version that the Linux
# build links (libsuitesparse-dev, when installed), and unpacks into
# DIR/source the parts that KLU needs (SuiteSparse_config, AMD, COLAMD, BTF,
# KLU), for the Windows cross build to compile. Does nothing when that
# version is already unpacked there. As scripts/fetch-muparser-source.sh
# does, apt-get works from a sources list, package lists and a cache of its
# own under DIR; the release's signature is checked with the system's keys.
#   KORVEL_DEBIAN_SUITE  the release to take the source from (default: this
#                        system's, from /etc/os-release, else bookworm)
# Usage: scripts/fetch-suitesparse-source.sh DIR
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 DIR" >&2
    exit 2
}
dir="$1"
source_dir="$dir/source"
parts="SuiteSparse_config AMD COLAMD BTF KLU"

version=$(dpkg-query -W -f='${Version}' libsuitesparse-dev 2>/dev/null || true)
if [ -f "$source_dir/.korvel-version" ] && [ -f "$source_dir/KLU/Include/klu.h" ] &&
    { [ -z "$version" ] || [ "$(cat "$source_dir/.korvel-version")" = "$version" ]; }; then
    exit 0
fi

suite="${KORVEL_DEBIAN_SUITE:-}"
if [ -z "$suite" ] && [ -r /etc/os-release ]; then
    # shellcheck source=/dev/null
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fi
suite="${suite:-bookworm}"

apt_dir="$dir/apt"
rm -rf "$dir/download"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/download"
apt_dir=$(cd "$apt_dir" && pwd)
echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
echo "== SuiteSparse: Debian source package ($suite${version:+, version $version})"
apt-get -q "$@" update
# The source package's versions carry the binary packages' epoch.
package="suitesparse${version:+=$version}"
(cd "$dir/download" && apt-get -q "$@" source --download-only "$package")

command -v dpkg-source >/dev/null 2>&1 || {
    echo "fetch-suitesparse-source: dpkg-source (dpkg-dev) is needed to apply Debian's patches" >&2
    exit 1
}
dsc=$(ls "$dir/download"/suitesparse_*.dsc)
unpacked="$dir/download/suitesparse"
rm -rf "$unpacked" "$source_dir"
# apt-get has already checked the files against the signed release's index.
dpkg-source --no-check -x "$dsc" "$unpacked" >/dev/null
mkdir -p "$dir/download/kept"
for part in $parts; do
    [ -d "$unpacked/$part" ] || {
        echo "fetch-suitesparse-source: no $part in $dsc" >&2
        exit 1
    }
    mv "$unpacked/$part" "$dir/download/kept/"
done
[ -f "$dir/download/kept/KLU/Include/klu.h" ] || {
    echo "fetch-suitesparse-source: no KLU/Include/klu.h in $dsc" >&2
    exit 1
}
sed -n 's/^Version: //p' "$dsc" >"$dir/download/kept/.korvel-version"
mv "$dir/download/kept" "$source_dir"
rm -rf "$dir/download"
echo "SuiteSparse $(cat "$source_dir/.korvel-version") ($parts) unpacked into $source_dir"
