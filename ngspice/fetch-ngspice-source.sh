#!/bin/sh
# Fetches Debian's ngspice source package, of the version that is installed
# (the code models must be built against the headers of the ngspice that
# loads them), unpacks it into DIR/source, configures it in DIR/build with
# the options of Debian's own build (read from its debian/rules) and builds
# the code model preprocessor cmpp there. Does nothing when that version is
# already configured there. The download leaves the system's apt
# configuration and state alone (scripts/debian-source.sh).
#   KORVEL_DEBIAN_SUITE  the release to take the source from (default: this
#                        system's, from /etc/os-release, else bookworm)
# Usage: ngspice/fetch-ngspice-source.sh DIR
# Prints nothing but errors once the source is in place; the headers are
# DIR/source/src/include and DIR/build/src/include, cmpp is
# DIR/build/src/xspice/cmpp/cmpp.
set -eu
[ $# -eq 1 ] || {
    echo "usage: $0 DIR" >&2
    exit 2
}
mkdir -p "$1"
dir=$(cd "$1" && pwd)
source_dir="$dir/source"
build_dir="$dir/build"
cmpp="$build_dir/src/xspice/cmpp/cmpp"

version=$(dpkg-query -W -f='${Version}' ngspice 2>/dev/null || true)
[ -n "$version" ] || {
    echo "fetch-ngspice-source: ngspice is not installed (apt-get install ngspice)" >&2
    exit 1
}
if [ -f "$dir/.korvel-version" ] && [ "$(cat "$dir/.korvel-version")" = "$version" ] &&
    [ -x "$cmpp" ]; then
    exit 0
fi

# shellcheck source=scripts/debian-source.sh
. "$(dirname "$0")/../scripts/debian-source.sh"
download_debian_source "$dir" ngspice "$version" ngspice

dsc=$(ls "$dir/download"/ngspice_*.dsc)
rm -rf "$source_dir" "$build_dir" "$dir/.korvel-version"
# Applies Debian's patches. apt-get has already checked the files against
# the signed release's index.
dpkg-source --no-check -x "$dsc" "$source_dir" >/dev/null
[ -f "$source_dir/src/include/ngspice/mifcmdat.h" ] || {
    echo "fetch-ngspice-source: no src/include/ngspice/mifcmdat.h in $dsc" >&2
    exit 1
}

# The code model's view of the simulator's records depends on the
# configuration (CIDER adds fields to every device's table, for one), and
# nothing checks it when the code model is loaded: configure exactly as
# Debian does, taking the --enable and --disable options of its shared
# list.
options=$(sed -n '/^DEB_DEFAULT_CONFIGURE_OPTS/,/(NULL)/p' "$source_dir/debian/rules" |
    grep -o -- '--\(enable\|disable\)-[a-z0-9-]*' | grep -v -- '-maintainer-mode' | tr '\n' ' ')
case " $options " in
*" --enable-xspice "*) ;;
*)
    echo "fetch-ngspice-source: Debian's debian/rules no longer enables XSPICE ($options)" >&2
    exit 1
    ;;
esac
echo "== ngspice $version: autogen.sh, configure $options"
(cd "$source_dir" && ./autogen.sh) >"$dir/autogen.log" 2>&1 || {
    tail -20 "$dir/autogen.log" >&2
    exit 1
}
mkdir -p "$build_dir"
# shellcheck disable=SC2086
(cd "$build_dir" && "$source_dir/configure" $options --without-x) >"$dir/configure.log" 2>&1 || {
    tail -20 "$dir/configure.log" >&2
    exit 1
}
make -C "$build_dir/src/xspice/cmpp" -j "$(nproc 2>/dev/null || echo 2)" >"$dir/cmpp.log" 2>&1 || {
    tail -20 "$dir/cmpp.log" >&2
    exit 1
}
echo "$version" >"$dir/.korvel-version"
echo "ngspice $version configured in $build_dir"
