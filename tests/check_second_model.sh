#!/bin/sh
# A model module of one's own, built against the installed package only, run
# beside KORVEL by the installed tolvan:
#  1. examples/second_model, copied out of the source tree, configures and
#     builds with CMAKE_PREFIX_PATH=PREFIX alone: it includes only
#     <korvel/...> headers, nothing in its build names the source tree, it
#     compiles with -ffp-contract=off and exports elab_funcs only;
#  2. a cascade of KORVEL and EXPGAIN instances gives the closed form in
#     .op, .ac and .tran (within 1e-12 relative), the limit engaged in the
#     transient; the same results with the module from --library, from a
#     .hdl card and from the search path (KORVEL_LIBRARY_PATH);
#  3. the module without its descriptor is refused with the documented
#     error, and a non-positive limit is reported by the model.
# Usage: check_second_model.sh [BUILD_DIR [PREFIX]]   (default build/default;
# without PREFIX, BUILD_DIR is installed into a temporary one)
set -eu
cd "$(dirname "$0")/.."
source_tree=$(pwd)
build="${1:-build/default}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
if [ $# -ge 2 ]; then
    prefix="$2"
else
    prefix="$tmp/prefix"
    cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
fi
tolvan="$prefix/bin/tolvan"
failures=0
fail() {
    echo "check_second_model: $*" >&2
    failures=$((failures + 1))
}

echo "== EXPGAIN built out of tree against $prefix"
src="$tmp/expgain"
# The folder's files only: a build folder left in it is not the example.
mkdir "$src"
find examples/second_model -maxdepth 1 -type f -exec cp {} "$src" \;
bad_includes=$(grep -h -E '^[[:space:]]*#[[:space:]]*include' "$src"/*.c | grep -v -E '<korvel/[a-z_]+\.h>' || true)
[ -z "$bad_includes" ] || fail "the example includes more than <korvel/...>: $bad_includes"
module="$src/build/EXPGAIN.so"
if cmake -S "$src" -B "$src/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_C_FLAGS=-Werror -DCMAKE_INSTALL_PREFIX="$tmp/models" >"$tmp/build.log" 2>&1 &&
    cmake --build "$src/build" >>"$tmp/build.log" 2>&1 &&
    cmake --install "$src/build" >>"$tmp/build.log" 2>&1; then
    [ -f "$src/build/EXPGAIN.json" ] || fail "the build leaves no EXPGAIN.json beside the module"
    for f in EXPGAIN.so EXPGAIN.json; do
        [ -f "$tmp/models/lib/korvel/$f" ] || fail "cmake --install puts no $f in lib/korvel"
    done
    grep -q -- "-ffp-contract=off" "$src/build/compile_commands.json" ||
        fail "the module's compile command lacks -ffp-contract=off"
    if grep -l -r -F "$source_tree" "$src/build" --include=CMakeCache.txt \
        --include=compile_commands.json --include='*.make' --include=link.txt >"$tmp/named" 2>/dev/null; then
        fail "the build names the source tree $source_tree in: $(tr '\n' ' ' <"$tmp/named")"
    fi
    defined=$(nm -D --defined-only "$module" | awk '{print $NF}' | grep -v -x -E '_init|_fini' || true)
    [ "$defined" = elab_funcs ] || fail "the module exports more than elab_funcs: $defined"
else
    cat "$tmp/build.log" >&2
    fail "the example does not build against the installed package"
fi

# Two chains, one module each way round: in -> KORVEL low-pass -> EXPGAIN,
# and in -> EXPGAIN -> KORVEL gain. The operating point is inside both
# limits; the step takes X3 past its limit at once and X2 past its limit
# after some samples.
cat >"$tmp/cascade.cir" <<'EOF'
KORVEL and EXPGAIN in cascade
V1 in 0 DC 0.5 AC 1 STEP 0 1 0
X1 in mid KORVEL K=-2 NUM=0.1 DEN=1,-0.9 T=1m
X2 mid out EXPGAIN A=0.5 L=2.5 NUM=1 DEN=1 T=1m
X3 in lim EXPGAIN A=-0.7 L=0.4 NUM=1 DEN=1 T=1m
X4 lim out2 KORVEL K=-3 NUM=1 DEN=1 T=1m
.op
.ac lin 5 10 400
.tran 1m 30m
.print op v(mid) v(out) v(lim) v(out2)
.print tran v(mid) v(out) v(lim) v(out2)
.print ac vr(mid) vi(mid) vr(out) vi(out) vr(lim) vi(lim) vr(out2) vi(out2)
.end
EOF

echo "== The cascade against its closed form"
if "$tolvan" "$tmp/cascade.cir" -q -j 1 --check-jacobian --library "$module" \
    --csv "$tmp/library" >"$tmp/run.out" 2>"$tmp/run.err"; then
    python3 - "$tmp/library" <<'EOF' || fail "the cascade's results differ from the closed form"
import cmath, csv, math, sys

out_dir = sys.argv[1]
tolerance = 1e-12  # relative, with 1 as the smallest scale


def limited(gain_log, limit, u):
    return max(-limit, min(limit, math.exp(gain_log) * u))


def rows(name):
    with open(f"{out_dir}/{name}") as f:
        return list(csv.DictReader(f))


bad = []


def check(where, got, want):
    if not abs(float(got) - want) <= tolerance * max(1.0, abs(want)):
        bad.append(f"{where}: {got}, closed form {want!r}")


# .op: the source at DC 0.5, the low-pass's H(1) = 1.
op = {r["node"]: r["value"] for r in rows("op.csv")}
mid = -2 * 0.5
lim = limited(-0.7, 0.4, 0.5)
for node, want in {"mid": mid, "out": limited(0.5, 2.5, mid), "lim": lim,
                   "out2": -3 * lim}.items():
    check(f"op {node}", op[node], want)

# .tran: the step is 1 from t = 0, the histories 0; samples every 1 ms.
saturated = 0
# Where a held output jumps, tran.csv also has the row just before the
# sample, at the same time: the row at each time is its last.
tran = list({r["time"]: r for r in rows("tran.csv")}.values())
if len(tran) != 31:
    bad.append(f"tran: {len(tran)} points, not 31")
for r in tran:
    k = round(float(r["time"]) / 1e-3)
    mid = -2 * (1 - 0.9 ** (k + 1))
    out = limited(0.5, 2.5, mid)
    saturated += out == -2.5
    lim = limited(-0.7, 0.4, 1.0)
    for node, want in {"mid": mid, "out": out, "lim": lim, "out2": -3 * lim}.items():
        check(f"tran t={r['time']} {node}", r[node], want)
# The fixture reaches X2's limit, and not from the start.
if not 0 < saturated < len(tran):
    bad.append(f"tran: X2 at its limit at {saturated} of {len(tran)} points")

# .ac: the linear range, exp(A) times the transfer.
ac = rows("ac.csv")
if len(ac) != 5:
    bad.append(f"ac: {len(ac)} points, not 5")
for r in ac:
    f = float(r["frequency"])
    h = 0.1 / (1 - 0.9 * cmath.exp(-2j * math.pi * f * 1e-3))
    mid = -2 * h
    lim = math.exp(-0.7)
    for node, want in {"mid": mid, "out": math.exp(0.5) * mid, "lim": lim,
                       "out2": -3 * lim}.items():
        want = complex(want)
        check(f"ac f={f} {node} re", r[f"vr({node})"], want.real)
        check(f"ac f={f} {node} im", r[f"vi({node})"], want.imag)

for line in bad:
    print(line, file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
    # Every instance of both models has a Jacobian that matches its residual.
    grep -q "X2: largest relative mismatch" "$tmp/run.out" ||
        fail "--check-jacobian printed nothing for X2"
else
    fail "the cascade does not run: $(cat "$tmp/run.err")"
fi

echo "== The module from a .hdl card and from the search path"
mkdir -p "$tmp/hdl"
cp "$module" "$src/build/EXPGAIN.json" "$tmp/hdl/"
sed '1a .hdl "EXPGAIN.so"' "$tmp/cascade.cir" >"$tmp/hdl/cascade.cir"
for way in hdl search; do
    case "$way" in
    hdl) run() { "$tolvan" "$tmp/hdl/cascade.cir" -q -j 1 --csv "$tmp/$way"; } ;;
    search) run() { KORVEL_LIBRARY_PATH="$tmp/models/lib/korvel" "$tolvan" "$tmp/cascade.cir" \
        -q -j 1 --csv "$tmp/$way"; } ;;
    esac
    if run 2>"$tmp/$way.err"; then
        for f in op.csv tran.csv ac.csv; do
            cmp -s "$tmp/library/$f" "$tmp/$way/$f" || fail "$way: $f differs from the --library run's"
        done
    else
        fail "$way: the cascade does not run: $(cat "$tmp/$way.err")"
    fi
done

echo "== Errors"
mkdir -p "$tmp/bare"
cp "$module" "$tmp/bare/EXPGAIN.so"
status=0
"$tolvan" "$tmp/cascade.cir" -q --library "$tmp/bare/EXPGAIN.so" 2>"$tmp/bare.err" || status=$?
want="tolvan: --library $tmp/bare/EXPGAIN.so: no model descriptor $tmp/bare/EXPGAIN.json (the module's parameters and records are described there)"
[ "$status" -eq 2 ] && [ "$(cat "$tmp/bare.err")" = "$want" ] ||
    fail "the module without its descriptor: status $status, '$(cat "$tmp/bare.err")'"

sed 's/^X3 in lim EXPGAIN A=-0.7 L=0.4/X3 in lim EXPGAIN A=-0.7 L=0/' "$tmp/cascade.cir" >"$tmp/no_limit.cir"
status=0
"$tolvan" "$tmp/no_limit.cir" -q --library "$module" --csv "$tmp/no_limit" 2>"$tmp/no_limit.err" ||
    status=$?
[ "$status" -eq 1 ] && [ ! -e "$tmp/no_limit/op.csv" ] &&
    grep -q -x ".*:[0-9]*: X3 reports at elaboration: EXPGAIN: the limit L must be positive" \
        "$tmp/no_limit.err" ||
    fail "L=0 does not fail the run: status $status, '$(cat "$tmp/no_limit.err")'"

if [ "$failures" -ne 0 ]; then
    echo "check_second_model: $failures check(s) failed" >&2
    exit 1
fi
echo "check_second_model: EXPGAIN builds against the installed package and runs beside KORVEL"
