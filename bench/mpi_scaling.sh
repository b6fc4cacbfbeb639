#!/bin/sh
# Times whole runs of tolvan under mpirun on this machine, for the tables of
# docs/performance.md ("Running across machines"): a 64-step sweep of a
# two-stage low-pass without and with its CSV files, and one 1,000-point AC
# sweep of a 100,000-stage cascade, each with -j 1 per rank, at 1, 2, 4 and
# 8 ranks and without mpirun; each the fastest of RUNS runs (default 2).
# Prints the tables in Markdown. TOLVAN names the binary (default: the bench
# build's, which must have been built with MPI).
set -eu
cd "$(dirname "$0")/.."
tolvan=$(realpath "${TOLVAN:-build/bench/host/tolvan}")
runs=${RUNS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

cat >sweep64.cir <<'END'
A low-pass swept over 64 poles
.param a=0.5
V1 in 0 DC 1 AC 1 STEP 0 1 1m
X1 in mid KORVEL NUM={1-a} DEN=1,{-a} T=1m
X2 mid out KORVEL K=2 NUM={1-a} DEN=1,{-a} T=1m
.step lin a 0.3 0.93 0.01
.op
.tran 1m 20
.ac dec 2000 0.01 499
.print out
.meas ac f3db WHEN vdb(out)=3
.meas tran rise TRIG v(out) VAL=0.2 RISE=1 TARG v(out) VAL=1.8 RISE=1
END
python3 - >c100k_1000.cir <<'END'
print("cascade")
print("V1 n0 0 DC 1 AC 1")
for i in range(1, 100001):
    print(f"X{i} n{i-1} n{i} KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m")
print(".op\n.ac lin 1000 1 400\n.print n100000")
END

# Seconds of one run of the command, from start to exit.
seconds() {
    rm -rf out
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}

# The runs of one configuration, then the fastest: "t1, t2 | fastest".
timed() {
    list=""
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        t=$(seconds "$@")
        list="${list:+$list, }$t"
        best=$(echo "${best:-$t} $t" | awk '{print ($2 < $1) ? $2 : $1}')
        i=$((i + 1))
    done
    echo "$list|$best"
}

mpi="mpirun --allow-run-as-root --oversubscribe"
echo "Made on $(date -Iseconds) by bench/mpi_scaling.sh ($runs runs each); $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $(mpirun --version | head -1)."
echo
echo "| run | \`-q\` (no files) | \`-q --csv out\` |"
echo "|---|---|---|"
row() {
    label=$1
    shift
    plain=$(timed "$@" sweep64.cir -q -j 1)
    files=$(timed "$@" sweep64.cir -q -j 1 --csv out)
    echo "| $label | ${plain#*|} s | ${files#*|} s |"
}
row "tolvan, no \`mpirun\`" "$tolvan"
for r in 1 2 4 8; do
    row "\`-np $r\`" $mpi -np "$r" "$tolvan"
done
echo
echo "| run | runs (s) | fastest | speed-up |"
echo "|---|---|---|---|"
one=""
ac_row() {
    label=$1
    shift
    t=$(timed "$@" c100k_1000.cir -q -j 1)
    best=${t#*|}
    one=${one:-$best}
    echo "| $label | ${t%|*} | $best s | $(echo "$one $best" | awk '{printf "%.2f", $1 / $2}') |"
}
ac_row "tolvan, no \`mpirun\`" "$tolvan"
for r in 1 2 4 8; do
    ac_row "\`-np $r\`" $mpi -np "$r" "$tolvan"
done
echo
printf 'Threads instead: tolvan sweep64.cir -q -j 8: %s s; tolvan c100k_1000.cir -q -j 8: %s s\n' \
    "$(timed "$tolvan" sweep64.cir -q -j 8 | cut -d'|' -f2)" \
    "$(timed "$tolvan" c100k_1000.cir -q -j 8 | cut -d'|' -f2)"
