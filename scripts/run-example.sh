#!/bin/sh
# Builds the module and the reference host, then runs the host's analyses on
# its built-in example, writing CSV files and plots to out/example.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target tolvan KORVEL
mkdir -p out/example
build/default/host/tolvan --csv out/example --plot out/example "$@"
