#!/bin/sh
# Fetches Debian's muParser source package, of the version that the Linux
# build links (libmuparser-dev, when installed), and unpacks it into
# DIR/source, for the Windows cross build to compile. Does nothing when that
# version is already unpacked there. The download leaves the system's apt
# configuration and state alone (scripts/debian-source.sh).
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

# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"
download_debian_source "$dir" muparser "$version" muParser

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
