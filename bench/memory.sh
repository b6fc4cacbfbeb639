#!/bin/sh
# Peak memory of tolvan per AC point and per instance: the peak resident
# size (GNU time's %M) of two runs of different sizes, and the growth between
# them divided by the points or instances added, so that what a run needs
# whatever its size drops out. Usage: bench/memory.sh [TOLVAN]
# (default: build/default/host/tolvan, with KORVEL.so beside it).
# Writes only into a temporary folder, removed at the end.
set -eu
cd "$(dirname "$0")/.."
tolvan=$(realpath "${1:-build/default/host/tolvan}")
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvan-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Peak resident size in bytes of tolvan -q on a netlist, plus extra options.
peak() {
    /usr/bin/time -f %M -o "$work/kb" "$tolvan" -q "$@" >"$work/out" 2>"$work/err" || {
        echo "memory: tolvan $* failed:" >&2
        cat "$work/err" >&2
        exit 1
    }
    echo $(($(tail -n 1 "$work/kb") * 1024))
}

# One node swept over N frequencies.
ac_netlist() {
    printf 'one node\nV1 in 0 DC 0 AC 1\nR1 in 0 1k\n.ac lin %s 1 1e6\n.end\n' "$1" >"$work/ac$1.cir"
    echo "$work/ac$1.cir"
}

# A cascade of N first-order stages, one point of AC (ANALYSIS: another
# analysis card instead).
cascade_netlist() {
    {
        echo "cascade of $1 stages"
        echo "V1 n0 0 DC 1 AC 1"
        i=1
        while [ "$i" -le "$1" ]; do
            echo "X$i n$((i - 1)) n$i KORVEL K=1 NUM=0.1 DEN=1,-0.9 T=100u"
            i=$((i + 1))
        done
        echo "${2:-.ac lin 1 1 1}"
        echo ".end"
    } >"$work/cascade$1.cir"
    echo "$work/cascade$1.cir"
}

per() { # growth from $1 to $2 bytes over $3 items
    awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (b - a) / n }'
}

small=1000000
large=10000000
a=$(peak "$(ac_netlist $small)")
b=$(peak "$(ac_netlist $large)")
mkdir "$work/csv"
c=$(peak --csv "$work/csv" "$(ac_netlist $large)")
echo "ac, one node: $((a / 1048576)) MiB at $small points, $((b / 1048576)) MiB at $large" \
    "($((c / 1048576)) MiB with --csv): $(per "$a" "$b" $((large - small))) B per point"

small=10000
large=100000
a=$(peak "$(cascade_netlist $small)")
b=$(peak "$(cascade_netlist $large)")
echo "instances, one-point ac of a cascade: $((a / 1048576)) MiB at $small," \
    "$((b / 1048576)) MiB at $large: $(per "$a" "$b" $((large - small))) B per instance" \
    "($(per 0 "$b" $large) B per instance of the whole peak)"
a=$(peak "$(cascade_netlist $small .op)")
b=$(peak "$(cascade_netlist $large .op)")
echo "instances, .op of a cascade: $((a / 1048576)) MiB at $small," \
    "$((b / 1048576)) MiB at $large: $(per "$a" "$b" $((large - small))) B per instance" \
    "($(per 0 "$b" $large) B per instance of the whole peak)"
