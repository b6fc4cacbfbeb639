#!/bin/sh
# A model from a .va file with the installed package alone: the build folder
# installed into a temporary prefix, a project outside the source tree with
# find_package(korvel) and korvel_add_model() (and the folder korvelc
# writes, built with its own CMakeLists.txt), its module run by the
# installed tolvan, its output checked against y = L tanh(g z / L).
# Usage: check_installed.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
[ -x "$prefix/bin/korvelc" ] || { echo "check_installed: no bin/korvelc" >&2; exit 1; }
mkdir "$tmp/project"
cat >"$tmp/project/soft.va" <<'VA'
`include "disciplines.vams"
module SOFT(in, out);
  input in; output out; electrical in, out;
  parameter real g = 1.0;
  parameter real L = 1.0 from (0:inf);
  real z;
  analog begin
    z = zi_nd(V(in), NUM, DEN, T);
    V(out) <+ analysis("ac") ? g * z : L * tanh(g * z / L);
  end
endmodule
VA
cat >"$tmp/project/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(soft LANGUAGES C CXX)
find_package(korvel 1.0 REQUIRED)
korvel_add_model(SOFT SOURCE soft.va)
CM
if ! { cmake -S "$tmp/project" -B "$tmp/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS=-Werror &&
    cmake --build "$tmp/project/build"; } >"$tmp/build.log" 2>&1; then
    cat "$tmp/build.log" >&2
    echo "check_installed: the project does not build against the installed package" >&2
    exit 1
fi
# The folder korvelc writes builds by itself, with its own CMakeLists.txt.
"$prefix/bin/korvelc" "$tmp/project/soft.va" -o "$tmp/generated"
if ! { cmake -S "$tmp/generated" -B "$tmp/generated/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS=-Werror &&
    cmake --build "$tmp/generated/build"; } >"$tmp/generated.log" 2>&1; then
    cat "$tmp/generated.log" >&2
    echo "check_installed: korvelc's own folder does not build" >&2
    exit 1
fi
cmp "$tmp/generated/build/SOFT.json" "$tmp/project/build/SOFT.json"
defined=$(nm -D --defined-only "$tmp/project/build/SOFT.so" | awk '{print $NF}' | grep -v -x -E '_init|_fini' || true)
[ "$defined" = elab_funcs ] || { echo "check_installed: SOFT.so exports: $defined" >&2; exit 1; }
printf 'soft\nV1 in 0 DC 0.5\nX1 in out SOFT g=3 L=0.8 NUM=1 DEN=1 T=1m\n.op\n.print op v(out)\n.end\n' \
    >"$tmp/soft.cir"
"$prefix/bin/tolvan" "$tmp/soft.cir" -q --check-jacobian --library "$tmp/project/build/SOFT.so" \
    --csv "$tmp/out" >"$tmp/run.out"
python3 - "$tmp/out/op.csv" <<'PY'
import csv, math, sys
rows = {r["node"]: float(r["value"]) for r in csv.DictReader(open(sys.argv[1]))}
want = 0.8 * math.tanh(3 * 0.5 / 0.8)
if abs(rows["out"] - want) > 1e-12:
    sys.exit(f"check_installed: SOFT gives {rows['out']}, closed form {want}")
PY
grep -q "X1: largest relative mismatch" "$tmp/run.out"
echo "check_installed: a model from soft.va builds and runs with the installed package alone"
