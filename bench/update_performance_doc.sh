#!/bin/sh
# Builds the bench preset, runs bench_process (whole runs of tolvan beside
# ngspice) with JSON output, and writes its tables, with the command, the date
# and the machine, into docs/performance.md between the process table's
# markers; the rest of the file is left alone. Extra arguments go to
# bench_process, e.g. --sizes=1000,10000 --threads_size=10000
# --benchmark_filter=tolvan.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh bench
cmake --preset bench
cmake --build --preset bench

json=build/bench/bench_process.json
build/bench/bench/bench_process --benchmark_out="$json" --benchmark_out_format=json "$@"

command="bench/update_performance_doc.sh"
for arg in "$@"; do
    command="$command $arg"
done
python3 bench/process_table.py "$json" docs/performance.md "$command"
echo "update_performance_doc: tables written to docs/performance.md (results in $json)"
