#!/bin/sh
# Builds the module and the reference host (without the tests, so that only
# the run profile's packages are needed), then runs the host's analyses on
# its built-in example, writing CSV files and plots to out/example.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset example
cmake --build --preset example -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p out/example
build/example/host/tolvan --csv out/example --plot out/example "$@"
