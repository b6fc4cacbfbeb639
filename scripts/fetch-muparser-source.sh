#!/bin/sh
# Fetches Debian's muParser source package, of the version that the Linux
# build links (libmuparser-dev, when installed), and unpacks it into
# DIR/source, for the Windows cross build to compile. Does nothing when that
# version is already unpacked there. apt-get works from a sources list,
# package lists and a cache of its own under DIR, so the system's apt
# configuration and state are left as they are; the release's signature is
# still checked with the system's keys.
#   KORVEL_DEBIAN_SUITE  the release to take the source from (default: this
#                        system's, from /etc/os-release, else bookworm)
# Usage: scripts/fetch-muparser-source.sh DIR
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 DIR" >&2
    exit 2
}
dir="$1"
source_dir="$dir/source"

version=$(dpkg-query -W -f='${Version}' libmuparser-dev 2>/dev/null || true)
if [ -f "$source_dir/.korvel-version" ] && [ -f "$source_dir/include/muParser.h" ] &&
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
echo "== muParser: Debian source package ($suite${version:+, version $version})"
apt-get -q "$@" update
package="muparser${version:+=$version}"
(cd "$dir/download" && apt-get -q "$@" source --download-only "$package")

dsc=$(ls "$dir/download"/muparser_*.dsc)
unpacked="$dir/download/muparser"
rm -rf "$unpacked" "$source_dir"
if command -v dpkg-source >/dev/null 2>&1; then
    # Applies Debian's patches, if the package has any. apt-get has already
    # checked the files against the signed release's index.
    dpkg-source --no-check -x "$dsc" "$unpacked" >/dev/null
else
    # Without dpkg-dev: the upstream tarball, when Debian patches nothing.
    mkdir -p "$unpacked"
    tar -xzf "$dir/download"/muparser_*.orig.tar.gz -C "$unpacked" --strip-components=1
    tar -xJf "$dir/download"/muparser_*.debian.tar.xz -C "$unpacked"
    if [ -s "$unpacked/debian/patches/series" ]; then
        echo "fetch-muparser-source: Debian patches muParser; install dpkg-dev to apply them" >&2
        exit 1
    fi
fi
[ -f "$unpacked/include/muParser.h" ] || {
    echo "fetch-muparser-source: no include/muParser.h in $dsc" >&2
    exit 1
}
sed -n 's/^Version: //p' "$dsc" >"$unpacked/.korvel-version"
mv "$unpacked" "$source_dir"
echo "muParser $(cat "$source_dir/.korvel-version") unpacked into $source_dir"
