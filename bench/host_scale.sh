#!/bin/sh
# Scale of the reference host: a cascade of N KORVEL instances, each an
# all-pass stage (|H| = 1, so 100,000 stages neither underflow nor overflow),
# run through .op and a 100-point .ac on one core. Reports the time, the
# instances x points per second and the peak memory per instance.
#
# Usage: bench/host_scale.sh [TOLVAN] [N...]
#   TOLVAN defaults to build/default/host/tolvan; N to 1000 10000 100000.
set -eu
cd "$(dirname "$0")/.."
tolvan=${1:-build/default/host/tolvan}
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000 100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=""
if command -v taskset >/dev/null 2>&1; then
    pin="taskset -c 0"
fi
points=100

# Writes a cascade of $1 stages to $2.
generate() {
    awk -v n="$1" -v points="$points" 'BEGIN {
        print "cascade of " n " all-pass stages"
        print "V1 n0 0 DC 1 AC 1"
        for (i = 1; i <= n; i++)
            printf "X%d n%d n%d KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m\n", i, i - 1, i
        print ".op"
        print ".ac lin " points " 1 400"
        print ".print n" n
    }' > "$2"
}

# The figures include starting the process, reading the netlist and
# elaborating, all of which grow linearly with N as well.
printf '%10s %10s %14s %18s %16s\n' instances seconds points "inst*points/s" "peak B/inst"
for n in $sizes; do
    netlist="$work/cascade_$n.cir"
    generate "$n" "$netlist"
    # shellcheck disable=SC2086
    /usr/bin/time -v -o "$work/time_$n" $pin "$tolvan" "$netlist" > "$work/out_$n"
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' \
        "$work/time_$n")
    rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time_$n")
    awk -v n="$n" -v s="$seconds" -v kb="$rss_kb" -v p="$((points + 1))" 'BEGIN {
        printf "%10d %10.3f %14d %18.3g %16.0f\n", n, s, p, n * p / s, kb * 1024 / n }'
done
