#!/bin/sh
# Builds the module and the reference host (without the tests, so that only
# the run profile's packages are needed), then runs the host's analyses on
# its built-in example, or on the netlist given first, writing CSV files and
# plots to out/example (or out/NAME for NAME.cir). Further arguments go to
# tolvan.
#   scripts/run-example.sh                          the built-in example
#   scripts/run-example.sh examples/sigma_delta.cir  one of examples/
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset example
cmake --build --preset example -j "$(nproc 2>/dev/null || echo 2)"
out=out/example
if [ $# -gt 0 ] && [ -f "$1" ]; then
    out=out/$(basename "$1" .cir)
fi
mkdir -p "$out"
build/example/host/tolvan --csv "$out" --plot "$out" "$@"
