#!/bin/sh
# tolvan against ngspice on equivalent cascades of N stages, one core, in one
# run: tolvan's all-pass KORVEL stages, ngspice's XSPICE `gain` blocks, each
# through an operating point and a 100-point linear AC sweep.
#
# tolvan's AC time is the difference of two whole runs of one netlist, with
# and without the .ac card; ngspice's is the "AC analysis time" that
# `.options acct` has it print. Each is divided by N x 100 points. Whole-run
# figures (wall time, instance-points per second over the op and the 100 AC
# points, peak resident bytes per instance) come from /usr/bin/time.
#
# Usage: bench/ngspice_compare.sh [TOLVAN] [N...]
#   TOLVAN defaults to build/default/host/tolvan; N to 10000 100000.
set -eu
cd "$(dirname "$0")/.."
tolvan=${1:-build/default/host/tolvan}
[ $# -gt 0 ] && shift
sizes=${*:-10000 100000}
command -v ngspice >/dev/null 2>&1 || {
    echo "ngspice_compare: ngspice is not installed (apt-get install ngspice)" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=""
if command -v taskset >/dev/null 2>&1; then
    pin="taskset -c 0"
fi
points=100

# tolvan's cascade of $1 stages to $2, with the .ac card when $3 is "ac".
tolvan_netlist() {
    awk -v n="$1" -v points="$points" -v ac="$3" 'BEGIN {
        print "cascade of " n " all-pass stages"
        print "V1 n0 0 DC 1 AC 1"
        for (i = 1; i <= n; i++)
            printf "X%d n%d n%d KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m\n", i, i - 1, i
        print ".op"
        if (ac == "ac") print ".ac lin " points " 1 400"
        print ".print n" n
    }' > "$2"
}

# ngspice's cascade of $1 gain blocks to $2.
ngspice_netlist() {
    awk -v n="$1" -v points="$points" 'BEGIN {
        print "cascade of " n " gain stages"
        print "V1 n0 0 DC 1 AC 1"
        for (i = 1; i <= n; i++)
            printf "A%d n%d n%d stage\n", i, i - 1, i
        print ".model stage gain(gain=1)"
        print ".options acct"
        print ".op"
        print ".ac lin " points " 1 400"
        print ".print ac vm(n" n ")"
        print ".end"
    }' > "$2"
}

# Runs "$@" under /usr/bin/time into $work/time; prints "seconds peak_kb".
timed() {
    # shellcheck disable=SC2086
    /usr/bin/time -v -o "$work/time" $pin "$@" > "$work/stdout" 2>&1 || {
        echo "ngspice_compare: $* failed" >&2
        cat "$work/stdout" >&2
        exit 1
    }
    awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
        /Maximum resident set size/ { kb = $2 }
        END { print s, kb }' "$work/time"
}

printf '%-8s %9s %9s %15s %12s %14s\n' program N "wall s" "inst*points/s" "peak B/inst" "AC ns/inst-pt"
for n in $sizes; do
    tolvan_netlist "$n" "$work/op.cir" op
    tolvan_netlist "$n" "$work/ac.cir" ac
    ngspice_netlist "$n" "$work/ng.cir"
    set -- $(timed "$tolvan" -q "$work/op.cir")
    op_s=$1
    set -- $(timed "$tolvan" -q "$work/ac.cir")
    awk -v n="$n" -v s="$1" -v kb="$2" -v op="$op_s" -v p="$points" 'BEGIN {
        printf "%-8s %9d %9.3f %15.3g %12.0f %14.1f\n", "tolvan", n, s, n * (p + 1) / s,
            kb * 1024 / n, (s - op) * 1e9 / (n * p) }'
    set -- $(timed ngspice -b "$work/ng.cir")
    ac_s=$(awk -F'= ' '/^AC analysis time/ { print $2 }' "$work/stdout")
    awk -v n="$n" -v s="$1" -v kb="$2" -v ac="$ac_s" -v p="$points" 'BEGIN {
        printf "%-8s %9d %9.3f %15.3g %12.0f %14.1f\n", "ngspice", n, s, n * (p + 1) / s,
            kb * 1024 / n, ac * 1e9 / (n * p) }'
done
