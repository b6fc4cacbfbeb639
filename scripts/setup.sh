#!/bin/sh
# Installs the Debian packages that the build and the tests need, when they
# are missing. Runs apt-get only as root; otherwise names what is missing.
set -eu
packages="cmake g++ make googletest libgtest-dev libbenchmark-dev libeigen3-dev libcli11-dev
gnuplot-nox clang libclang-rt-14-dev libmpc-dev libmpfr-dev valgrind binutils clang-format
g++-mingw-w64-x86-64 wine64"
missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages:$missing (install them as root)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
