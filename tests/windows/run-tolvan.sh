#!/bin/sh
# Runs tolvan.exe under Wine on its built-in example and on each netlist
# given, and compares every result with the Linux build's tolvan on the same
# input: the same exit status, the same messages on standard error, the same
# CSV files, each cell equal to 1e-12 relative. (The printed tables round to
# a few digits and are not compared.)
# Usage: run-tolvan.sh WINDOWS_TOLVAN_EXE LINUX_TOLVAN [netlist...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
windows_tolvan="$1"
linux_tolvan="$2"
shift 2
. "$here/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-tolvan.XXXXXX")
failures=0

# run_case NAME [netlist]
run_case() {
    name="$1"
    shift
    mkdir -p "$work/$name/linux" "$work/$name/windows"
    linux_status=0
    "$linux_tolvan" --csv "$work/$name/linux" "$@" >"$work/$name/linux.out" \
        2>"$work/$name/linux.err" || linux_status=$?
    windows_status=0
    wine_run "$windows_tolvan" --csv "$work/$name/windows" "$@" >"$work/$name/windows.out" \
        2>"$work/$name/windows.err.crlf" || windows_status=$?
    tr -d '\r' <"$work/$name/windows.err.crlf" >"$work/$name/windows.err"
    # The status line names each build's own folder.
    for build in linux windows; do
        sed "s|$work/$name/$build|DIR|" "$work/$name/$build.err" >"$work/$name/$build.err.dir"
        mv "$work/$name/$build.err.dir" "$work/$name/$build.err"
    done
    if [ "$linux_status" -ne "$windows_status" ]; then
        echo "$name: exit status $windows_status under Wine, $linux_status on Linux" >&2
        sed 's/^/  windows: /' "$work/$name/windows.err" >&2
        failures=$((failures + 1))
        return
    fi
    if ! cmp -s "$work/$name/linux.err" "$work/$name/windows.err"; then
        echo "$name: standard error differs (Linux <, Windows >):" >&2
        diff "$work/$name/linux.err" "$work/$name/windows.err" >&2 || true
        failures=$((failures + 1))
        return
    fi
    linux_files=$(cd "$work/$name/linux" && ls)
    windows_files=$(cd "$work/$name/windows" && ls)
    if [ "$linux_files" != "$windows_files" ]; then
        echo "$name: CSV files differ: Linux [$linux_files], Windows [$windows_files]" >&2
        failures=$((failures + 1))
        return
    fi
    csv_failures=0
    for csv in $linux_files; do
        if ! "$here/compare_csv.sh" "$work/$name/linux/$csv" "$work/$name/windows/$csv" \
            >"$work/$name/compare.out" 2>&1; then
            echo "$name: $csv differs from the Linux build's:" >&2
            cat "$work/$name/compare.out" >&2
            csv_failures=$((csv_failures + 1))
        fi
    done
    if [ "$csv_failures" -ne 0 ]; then
        failures=$((failures + csv_failures))
        return
    fi
    echo "$name: exit status $windows_status, messages and ${linux_files:-no CSV files}" |
        tr '\n' ' '
    echo "as on Linux"
}

run_case built-in-example --example
for netlist in "$@"; do
    run_case "$(basename "$netlist" .cir)" "$netlist"
done
rm -rf "$work"
if [ "$failures" -ne 0 ]; then
    echo "tolvan under Wine: $failures differences from the Linux build" >&2
    exit 1
fi
