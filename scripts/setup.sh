#!/bin/sh
# Installs the Debian packages that a task needs, when they are missing.
# Runs apt-get only as root; otherwise names what is missing.
#
# Usage: scripts/setup.sh [PROFILE...]   (no profile: all of them)
#   run      build tolvan and the module, run the example and plot it
#   ngspice  build the ngspice code model korvel.cm and run netlists with it
#   test     everything scripts/test-all.sh runs: the test suite, the
#            accuracy and memcheck tests, formatting, fuzzing, Windows
#   windows  the Windows cross build and its checks under Wine
#   bench    the benchmarks
set -eu

# What building the module and tolvan needs: the compilers, CMake, the
# host's header-only libraries and KLU (libsuitesparse-dev).
build="cmake g++ make pkg-config libeigen3-dev libcli11-dev libsuitesparse-dev nlohmann-json3-dev"
run="$build gnuplot-nox"
# The code model builds against the installed ngspice's Debian source
# (unpacked by dpkg-source, dpkg-dev), configured with autoconf, automake
# and libtool; its preprocessor cmpp needs flex and bison. Its tests run
# netlists through ngspice with python3, and under valgrind.
ngspice="$run ngspice flex bison autoconf automake libtool dpkg-dev python3"
# The cross build compiles GoogleTest from the sources in googletest, and
# KLU from Debian's source package, which dpkg-source
# (dpkg-dev) unpacks; the Linux reference build's configure needs
# libgtest-dev.
windows="$build googletest libgtest-dev g++-mingw-w64-x86-64 wine64 dpkg-dev"
# The Linux suite with its accuracy (MPC), memcheck and plotting tests, the
# runs across MPI ranks (Open MPI and its mpirun), the formatting check, the
# fuzz build (clang and its runtime) and the Windows stage.
test="$run $windows $ngspice libmpc-dev libmpfr-dev valgrind binutils clang-format clang libclang-rt-14-dev python3 ngspice libopenmpi-dev openmpi-bin"
# bench_process runs ngspice beside tolvan; python3 turns its JSON into the
# tables of docs/performance.md.
bench="$build libbenchmark-dev ngspice python3"

[ $# -eq 0 ] && set -- all
packages=""
for profile in "$@"; do
    case "$profile" in
        run) packages="$packages $run" ;;
        ngspice) packages="$packages $ngspice" ;;
        test) packages="$packages $test" ;;
        windows) packages="$packages $windows" ;;
        bench) packages="$packages $bench" ;;
        all) packages="$packages $run $ngspice $test $bench" ;;
        *)
            echo "setup: unknown profile '$profile' (run, ngspice, test, windows, bench, all)" >&2
            exit 2
            ;;
    esac
done

missing=""
# shellcheck disable=SC2086
for p in $(printf '%s\n' $packages | sort -u); do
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
