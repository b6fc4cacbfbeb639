#!/bin/sh
# tolvan under mpirun against the same run in one process (-j 1): each case
# runs both ways, in folders of the same name, and compares the exit status,
# stdout, stderr (without mpirun's own notice of a non-zero exit) and every
# file written, byte for byte (the rawfile without its Date line, the clock
# time of the run). Every MPI run has a time limit, so that a rank left
# waiting fails the case instead of hanging the suite.
# Usage: check_mpi_ranks.sh TOLVAN MPIRUN EXAMPLES_DIR
set -eu
tolvan=$(realpath "$1")
mpirun="$2"
examples=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
limit=120 # seconds for one MPI run
# Open MPI's mpirun refuses root (as in CI) and more ranks than cores
# unless told; other launchers take neither option.
launch=""
case "$("$mpirun" --version 2>&1)" in
*"Open MPI"* | *OpenRTE*) launch="--allow-run-as-root --oversubscribe" ;;
esac
# Under AddressSanitizer, Open MPI's own allocations outlive MPI_Finalize in
# components it has unloaded, which LeakSanitizer cannot tell from tolvan's
# nor suppress by name: the runs under mpirun go without the leak check
# (every other check stays on), the runs in one process keep it.
mpi_asan="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fail() {
    echo "check_mpi_ranks: $*" >&2
    failures=$((failures + 1))
}

# Three steps (fewer than four ranks), the second with a pole at z = 1:
# it fails on rank 1, the others run and are written, the status is 1.
cat >"$tmp/failing.cir" <<'EOF'
a pole on the unit circle in one step
.param a=0.5
V1 in 0 DC 1 AC 1 STEP 0 1 1m
X1 in out KORVEL NUM=0.25 DEN=1,{-a} T=1m
.step a list 0.5 1 0.75
.op
.tran 1m 3m
.ac lin 4 10 100
.print out
.meas tran first FIND v(out) AT=1m
EOF
# Step 4's value makes the netlist wrong, which ends the run with status 2
# after steps 1 to 3 are printed: on rank 3 of 4, and on rank 0 of 3.
cat >"$tmp/wrong_step.cir" <<'EOF'
a step whose value makes the netlist wrong
.param ts=1m
V1 in 0 DC 1 STEP 0 1 1m
X1 in out KORVEL NUM=0.5 DEN=1,-0.5 T={ts}
.step ts list 1m 2m 3m -1m 4m 5m 6m 7m
.op
.tran 1m 3m
.print out
EOF
# Runs without steps: every rank runs the analyses, and the AC sweep's
# points are shared among the ranks. A cascade of ten stages, 1,000 points.
{
    echo "a cascade of ten stages"
    echo "V1 n0 0 DC 1 AC 1"
    for i in 1 2 3 4 5 6 7 8 9 10; do
        echo "X$i n$((i - 1)) n$i KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m"
    done
    echo ".ac lin 1000 1 400"
    echo ".print n10 n5"
    echo ".meas ac peak MAX vm(n10)"
} >"$tmp/cascade.cir"
# Every analysis with its measures, and a B element, whose AC gain comes
# from the operating point on every rank.
cat >"$tmp/all_analyses.cir" <<'EOF'
op, tran and ac in one run
V1 in 0 DC 0.5 AC 1 STEP 0 1 1m
X1 in a KORVEL NUM=0.5,1 DEN=1,0.5 T=1m
B1 b 0 V={v(a)^2 + v(a)}
X2 b c KORVEL K=0.8 NUM=0.2 DEN=1,-0.8 T=1m
.op
.tran 1m 20m
.ac dec 50 1 450
.print a c
.meas ac f3db WHEN vdb(c)=-3
.meas tran settled FIND v(c) AT=20m
EOF
# Poles on the unit circle at 1,000 Hz (point 1,000, on a middle rank, X2)
# and at 1,600 Hz (a later rank, X3): the run ends at the first, whichever
# rank reaches it first.
cat >"$tmp/pole_in_middle.cir" <<'EOF'
poles in the middle of an AC sweep
V1 in 0 DC 1 AC 1
X1 in mid KORVEL NUM=0.5 DEN=1,-0.5 T=1m
X2 mid a KORVEL NUM=1 DEN=1,-1 T=1m
X3 mid b KORVEL NUM=1 DEN=1,-1 T=0.625m
.ac lin 1999 1 1999
.print a b
EOF
# Two points for four ranks: two of them compute none.
cat >"$tmp/two_points.cir" <<'EOF'
fewer points than ranks
V1 in 0 DC 1 AC 1
X1 in out KORVEL NUM=0.25 DEN=1,-0.5 T=1m
.op
.ac lin 2 10 100
.print out
EOF

# One case: a name, the ranks (RANKS or RANKSxTHREADS: -j for each rank),
# the netlist on stdin or "", then tolvan's arguments. Both runs write into
# ./out of their own folder.
check() {
    name="$1" ranks="${2%x*}" input="$3"
    jobs=""
    case "$2" in *x*) jobs="-j ${2#*x}" ;; esac
    shift 3
    serial="$tmp/$name/serial" parallel="$tmp/$name/mpi"
    mkdir -p "$serial" "$parallel"
    [ -n "$input" ] || input=/dev/null
    set +e
    (cd "$serial" && "$tolvan" "$@" -j 1 <"$input" >stdout 2>stderr)
    serial_status=$?
    (cd "$parallel" && env "$mpi_asan" timeout "$limit" "$mpirun" $launch -np "$ranks" "$tolvan" "$@" $jobs \
        <"$input" >stdout 2>stderr.mpirun)
    parallel_status=$?
    set -e
    if [ "$parallel_status" -eq 124 ]; then
        fail "$name: mpirun -np $ranks did not end within $limit s"
        return
    fi
    [ "$serial_status" -eq "$parallel_status" ] ||
        fail "$name: exit status $parallel_status with -np $ranks, $serial_status in one process"
    # mpirun's notice of a rank's non-zero exit: blocks between dashed lines.
    sed '/^-\{20,\}$/,/^-\{20,\}$/d' "$parallel/stderr.mpirun" >"$parallel/stderr"
    rm "$parallel/stderr.mpirun"
    for f in $(cd "$serial" && find . -name '*.raw'); do
        grep -av '^Date: ' "$serial/$f" >"$serial/$f.undated" && rm "$serial/$f"
    done
    for f in $(cd "$parallel" && find . -name '*.raw'); do
        grep -av '^Date: ' "$parallel/$f" >"$parallel/$f.undated" && rm "$parallel/$f"
    done
    # Same names, same bytes; nothing but stdout and stderr without files.
    if ! diff -r "$serial" "$parallel" >"$tmp/$name.diff" 2>&1; then
        fail "$name: -np $ranks differs from one process: $(head -c 2000 "$tmp/$name.diff")"
        return
    fi
    echo "check_mpi_ranks: $name: -np $ranks $jobs, status $parallel_status, $(find "$parallel" -type f | wc -l) files compared"
}

sweep="$examples/pole_sweep.cir"
check sweep_4_steps_4_ranks 4 "" "$sweep" --csv out -r out/sweep.raw
check sweep_ascii_raw_quiet 3 "" "$sweep" -q --csv out -r out/sweep.raw --raw-format ascii
check monte_carlo_threads_in_ranks 4x2 "" "$examples/monte_carlo.cir" --csv out -r out/mc.raw
check sweep_from_stdin 4 "$sweep" - --csv out
check sweep_traced 2 "" "$sweep" --trace
if command -v gnuplot >/dev/null 2>&1; then
    check sweep_plotted 4 "" "$sweep" -q --plot out
fi
check failed_step_3_steps_4_ranks 4 "" "$tmp/failing.cir" --csv out -r out/f.raw
check wrong_step_on_rank_3 4 "" "$tmp/wrong_step.cir" --csv out
check wrong_step_on_rank_0 3 "" "$tmp/wrong_step.cir" --csv out
# Without steps every rank runs the analyses, the AC points shared.
check unstepped_example 4 "" --csv out
check ac_1000_points_4_ranks 4 "" "$tmp/cascade.cir" --csv out -r out/c.raw
check ac_1000_points_3_ranks_2_threads 3x2 "" "$tmp/cascade.cir" --csv out -r out/c.raw
check op_tran_ac 4 "" "$tmp/all_analyses.cir" --csv out -r out/all.raw
check op_tran_ac_threads_in_ranks 2x3 "" "$tmp/all_analyses.cir" --csv out
check pole_in_middle_4_ranks 4 "" "$tmp/pole_in_middle.cir" --csv out -r out/p.raw
check pole_in_middle_3_ranks_2_threads 3x2 "" "$tmp/pole_in_middle.cir" --csv out
check two_points_4_ranks 4 "" "$tmp/two_points.cir" --csv out -r out/two.raw
check two_points_from_stdin 4 "$tmp/two_points.cir" - -q --csv out
# Traced, rank 0 runs it alone.
check unstepped_traced 3 "" "$tmp/two_points.cir" --trace
# Errors before any step: every rank stops, rank 0 says why.
check missing_netlist 4 "" "$tmp/none.cir" --csv out
touch "$tmp/a_file"
check csv_folder_is_a_file 4 "" "$sweep" --csv "$tmp/a_file"

[ "$failures" -eq 0 ] || exit 1
