#!/bin/sh
# Start-up cost of {param} fields: a netlist of N instances (default
# 200,000) with four {param} fields each, against the same netlist with
# plain numbers; prints the fastest of R runs (default 3) of each, in
# seconds, and their ratio.
# Usage: bench/param_fields.sh TOLVAN [N] [R]
set -eu
tolvan=$1
n=${2:-200000}
runs=${3:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
write() { # $1: file, $2: K, $3: NUM, $4: DEN's second coefficient, $5: T
    awk -v n="$n" -v k="$2" -v num="$3" -v den="$4" -v t="$5" 'BEGIN {
        print "param fields"
        print ".param k=2 num=0.5 den=-0.5 t=1m"
        print "V1 in 0 1"
        for (i = 0; i < n; ++i) {
            printf "X%d in o%d KORVEL K=%s NUM=%s DEN=1,%s T=%s\n", i, i, k, num, den, t
        }
        print ".op"
    }' > "$1"
}
write "$dir/plain.cir" 2 0.5 -0.5 1m
write "$dir/fields.cir" '{k}' '{num}' '{den}' '{t}'
fastest() {
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s.%N)
        "$tolvan" -q "$1" > "$dir/out.txt"
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}
plain=$(fastest "$dir/plain.cir")
fields=$(fastest "$dir/fields.cir")
echo "plain  $plain s"
echo "fields $fields s"
echo "ratio  $(echo "scale=2; $fields / $plain" | bc)"
