#!/bin/sh
# Builds the Windows x64 target with MinGW-w64 (KORVEL.dll, tolvan.exe and
# the unit tests) and proves it under Wine, in a fresh temporary Wine prefix:
#  1. KORVEL.dll's export and import tables (objdump);
#  2. the runtime's and the model's unit tests;
#  3. the mathematics functions the runtime uses, against the Linux build's;
#  4. tolvan.exe's analyses of the built-in example and the netlists under
#     examples/ and tests/, against the Linux build's CSV output.
# The Linux reference comes from the default preset, or from the build
# folder named by KORVEL_LINUX_BUILD. Both builds treat warnings as errors
# (KORVEL_WERROR=OFF in the environment turns that off).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh windows
jobs=$(nproc 2>/dev/null || echo 2)
werror="-DKORVEL_WERROR=${KORVEL_WERROR:-ON}"
. tests/windows/wine-env.sh

echo "== Windows build (MinGW-w64)"
win=build/windows
# KLU (SuiteSparse) for Windows, compiled from Debian's source package.
scripts/fetch-suitesparse-source.sh "$win/suitesparse"
cmake --preset windows "$werror" -DKORVEL_SUITESPARSE_SOURCE_DIR="$PWD/$win/suitesparse/source"
cmake --build --preset windows -j "$jobs"

echo "== Linux reference build"
if [ -n "${KORVEL_LINUX_BUILD:-}" ]; then
    linux="$KORVEL_LINUX_BUILD"
    cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release "$werror"
    cmake --build "$linux" -j "$jobs" --target tolvan KORVEL libm_probe
else
    linux=build/default
    cmake --preset default "$werror"
    cmake --build --preset default -j "$jobs" --target tolvan KORVEL libm_probe
fi

echo "== KORVEL.dll export and import tables"
tests/windows/check_pe_tables.sh "$win/KORVEL.dll" "$win/host_operations.txt" x86_64-w64-mingw32-objdump

echo "== Unit tests under Wine"
for suite in runtime_tests model_tests; do
    echo "-- $suite.exe"
    wine_run "$win/tests/$suite.exe" --gtest_brief=1
done

echo "== Mathematics library: Windows against Linux"
reference=$(mktemp "${TMPDIR:-/tmp}/korvel-libm.XXXXXX")
"$linux/tests/libm_probe" >"$reference"
status=0
wine_run "$win/tests/libm_probe.exe" --compare "$reference" || status=$?
rm -f "$reference"
[ "$status" -eq 0 ]

echo "== tolvan.exe under Wine against the Linux build"
netlists=$(find examples tests -name '*.cir' | sort)
# shellcheck disable=SC2086
tests/windows/run-tolvan.sh "$win/host/tolvan.exe" "$linux/host/tolvan" $netlists

echo "== The zip package: tolvan.exe runs with the KORVEL.dll beside it"
package=$(mktemp -d "${TMPDIR:-/tmp}/korvel-zip.XXXXXX")
(cd "$win" && cpack -G ZIP -B "$package" >"$package/cpack.log")
zip=$(find "$package" -maxdepth 1 -name 'korvel-*-windows-x64.zip')
(cd "$package" && unzip -q "$zip")
unpacked="${zip%.zip}"
status=0
for f in bin/tolvan.exe bin/KORVEL.dll bin/KORVEL.json share/korvel/examples/lowpass_gain.cir share/doc/korvel/LICENSE; do
    [ -f "$unpacked/$f" ] || { echo "zip package: $f missing" >&2; status=1; }
done
wine_run "$unpacked/bin/tolvan.exe" -q --csv "$package/out" || status=1
[ -s "$package/out/ac.csv" ] || { echo "zip package: tolvan.exe wrote no ac.csv" >&2; status=1; }
rm -rf "$package"
[ "$status" -eq 0 ]

echo "Windows: all checks passed"
