#!/bin/sh
# Runs every netlist twice with tolvan, once with each of two modules of one
# model, and compares what the runs print and write: stdout, stderr and exit
# status with --trace, with --check-jacobian, with -j 4 and with an ASCII
# rawfile, the CSV files and the rawfile (its Date line aside).
# Usage: check_same_outputs.sh TOLVAN MODULE_A MODULE_B NETLIST...
set -u
tolvan=$1
a=$2
b=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
cases=0
run() { # module label netlist options...
    module=$1
    label=$2
    netlist=$3
    shift 3
    rm -rf "$tmp/out"
    mkdir -p "$tmp/out"
    status=0
    (cd "$tmp" && "$tolvan" "$netlist" --library "$module" --csv out -r out/run.raw "$@" \
        >"$tmp/out/stdout" 2>"$tmp/out/stderr") || status=$?
    echo "$status" >"$tmp/out/status"
    # A rawfile's Date line is the clock time of its run: the whole one's
    # and a stopped transient's partial one (run.partial.raw).
    for raw in "$tmp/out/run.raw" "$tmp/out/run.partial.raw"; do
        if [ -f "$raw" ]; then
            grep -a -v '^Date:' "$raw" >"$raw.nodate" || true
            rm "$raw"
        fi
    done
    rm -rf "$tmp/$label"
    mv "$tmp/out" "$tmp/$label"
}
for netlist in "$@"; do
    for options in "--trace -j 1" "--check-jacobian -j 1" "-j 4" "--raw-format ascii -j 1"; do
        # shellcheck disable=SC2086
        run "$a" a "$netlist" $options
        # shellcheck disable=SC2086
        run "$b" b "$netlist" $options
        cases=$((cases + 1))
        if ! diff -r "$tmp/a" "$tmp/b" >"$tmp/diff"; then
            echo "check_same_outputs: $netlist $options differs:" >&2
            head -20 "$tmp/diff" >&2
            failures=$((failures + 1))
        fi
    done
done
if [ "$failures" -ne 0 ]; then
    echo "check_same_outputs: $failures of $cases runs differ" >&2
    exit 1
fi
echo "check_same_outputs: $cases runs, the same bytes"
