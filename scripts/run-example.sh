#!/bin/sh
# Builds the module and the reference host (without the tests, so that only
# the run profile's packages are needed), then runs the host's analyses on
# its built-in example, or on the netlist given first, writing CSV files and
# plots to out/example (or out/NAME for NAME.cir). Further arguments go to
# tolvan. A netlist of examples/ngspice/ runs through ngspice instead, with
# the korvel code model (the ngspice preset), its results and plots in
# out/NAME too.
#   scripts/run-example.sh                          the built-in example
#   scripts/run-example.sh examples/sigma_delta.cir  one of examples/
#   scripts/run-example.sh examples/ngspice/adc_chain.cir   through ngspice
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
case "${1:-}" in
*ngspice/*.cir)
    scripts/setup.sh ngspice
    cmake --preset ngspice
    cmake --build --preset ngspice -j "$jobs" --target korvel_cm KORVEL
    netlist=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    out=out/$(basename "$1" .cir)
    mkdir -p "$out"
    cm=$(pwd)/build/ngspice/ngspice/korvel.cm
    # codemodel in .spiceinit keeps the path's case; ngspice reads the
    # .spiceinit of the folder it runs in. The netlist's .control block
    # writes tran.txt and ac.txt there.
    echo "codemodel $cm" >"$out/.spiceinit"
    rm -f "$out/tran.txt" "$out/ac.txt"
    (cd "$out" && ngspice -b "$netlist")
    [ -f "$out/tran.txt" ] || {
        echo "run-example: ngspice wrote no results for $1 (see above)" >&2
        exit 1
    }
    if [ -f "$out/tran.txt" ]; then
        n=$(head -1 "$out/tran.txt" | wc -w)
        gnuplot -e "set terminal pngcairo size 1000,600; set output '$out/tran.png';
            set key autotitle columnhead; set xlabel 'time (s)'; set ylabel 'V'; set grid;
            plot for [i=2:$n] '$out/tran.txt' using 1:i with lines"
    fi
    if [ -f "$out/ac.txt" ]; then
        # wrdata writes each complex vector as its real and imaginary parts.
        n=$((($(head -1 "$out/ac.txt" | wc -w) - 1) / 2))
        names=$(head -1 "$out/ac.txt" | awk '{for (i = 2; i <= NF; i += 2) printf "%s ", $i}')
        gnuplot -e "set terminal pngcairo size 1000,600; set output '$out/ac.png';
            set logscale x; set xlabel 'frequency (Hz)'; set ylabel 'magnitude (dB)'; set grid;
            names = '$names';
            plot for [i=0:$n-1] '$out/ac.txt' every ::1 using 1:(20*log10(sqrt(column(2+2*i)**2 + column(3+2*i)**2))) with lines title word(names, i+1)"
    fi
    echo "results and plots in $out"
    exit 0
    ;;
esac
scripts/setup.sh run
cmake --preset example
cmake --build --preset example -j "$jobs"
out=out/example
if [ $# -gt 0 ] && [ -f "$1" ]; then
    out=out/$(basename "$1" .cir)
fi
mkdir -p "$out"
if [ $# -eq 0 ]; then
    set -- --example
fi
build/example/host/tolvan --csv "$out" --plot "$out" "$@"
