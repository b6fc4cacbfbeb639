#!/bin/sh
# Builds the benchmarks, runs them once, and writes the table of times and
# ratios, with the machine it ran on, into docs/performance.md between its
# markers. Extra arguments go to the benchmark binary
# (e.g. --benchmark_filter=ac_div).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh bench
cmake --preset bench
cmake --build --preset bench

table=build/bench/performance-table.md
pin=""
if command -v taskset >/dev/null 2>&1; then
    pin="taskset -c 0"
fi
# shellcheck disable=SC2086
$pin build/bench/bench/korvel_bench --benchmark_repetitions=7 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05 \
    --table="$table" "$@"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
compiler=$(c++ --version | head -n 1)
section=build/bench/performance-section.md
{
    echo "Run of $(date -u +%Y-%m-%d) at commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown):"
    echo "${cpu:-unknown CPU}, $(nproc) logical CPUs, $(uname -sr), $compiler."
    echo "Fastest of 7 repetitions, nanoseconds per operation, $(echo "$pin" | sed 's/^$/not pinned/;s/taskset -c 0/pinned to CPU 0/')."
    echo
    cat "$table"
} >"$section"

doc=docs/performance.md
awk -v section="$section" '
    /<!-- table begin -->/ { print; while ((getline line < section) > 0) print line; skip = 1; next }
    /<!-- table end -->/ { skip = 0 }
    !skip { print }
' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
echo "bench: table written to $doc"
