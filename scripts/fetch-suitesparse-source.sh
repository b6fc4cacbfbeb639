#!/bin/sh
# Fetches Debian's SuiteSparse source package, of the version that the Linux
# build links (libsuitesparse-dev, when installed), and unpacks into
# DIR/source the parts that KLU needs (SuiteSparse_config, AMD, COLAMD, BTF,
# KLU), for the Windows cross build to compile. Does nothing when that
# version is already unpacked there. The download leaves the system's apt
# configuration and state alone (scripts/debian-source.sh).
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

# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/debian-source.sh"
# The source package's versions carry the binary packages' epoch.
download_debian_source "$dir" suitesparse "$version" SuiteSparse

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
