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
# Without steps rank 0 runs alone; the built-in example.
check unstepped_example 4 "" --csv out
# Errors before any step: every rank stops, rank 0 says why.
check missing_netlist 4 "" "$tmp/none.cir" --csv out
touch "$tmp/a_file"
check csv_folder_is_a_file 4 "" "$sweep" --csv "$tmp/a_file"

[ "$failures" -eq 0 ] || exit 1
