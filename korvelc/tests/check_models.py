#!/usr/bin/env python3
"""Generated models run by tolvan against their closed forms.

  check_models.py TOLVAN KORVEL.so MODELS_DIR EXPGAIN_HANDWRITTEN.so WRONG_SOFTLIM.so

MODELS_DIR holds each generated module in a folder of its own, with its
descriptor: feed/FEED.so, cubic/CUBIC.so, softlim/SOFTLIM.so,
expgain/EXPGAIN.so. Each model runs in .op, .tran and .ac with
--check-jacobian (instances inside and beyond their limits at the operating
point), and every value is compared with the closed form within 1e-12
relative (1 as the smallest scale). EXPGAIN runs the out-of-tree check's
cascade and gives the handwritten module's numbers. A SOFTLIM unit with a
wrong derivative is caught by --check-jacobian (exit status 3).
"""
import cmath
import csv
import math
import os
import subprocess
import sys
import tempfile

tolvan, korvel, models, expgain_hand, wrong_softlim = sys.argv[1:6]
tolerance = 1e-12
bad = []
checked = 0


def module(name):
    return os.path.join(models, name.lower(), name + ".so")


def run(netlist, libraries, out, expect_status=0):
    path = os.path.join(out, "netlist.cir")
    with open(path, "w") as f:
        f.write(netlist)
    args = [tolvan, path, "-q", "-j", "1", "--check-jacobian", "--csv", out]
    for lib in libraries:
        args += ["--library", lib]
    p = subprocess.run(args, capture_output=True, text=True)
    if p.returncode != expect_status:
        bad.append(f"{libraries[-1]}: exit status {p.returncode}, not {expect_status}: "
                   f"{p.stderr.strip()}")
    return p


def rows(out, name):
    with open(os.path.join(out, name)) as f:
        return list(csv.DictReader(f))


def samples(tran):
    """Each row of tran.csv with the sample it holds: the one at its time, or,
    for the row just before a jump (two rows at one time), the one before."""
    for i, r in enumerate(tran):
        k = round(float(r["time"]) / 1e-3)
        before = i + 1 < len(tran) and tran[i + 1]["time"] == r["time"]
        yield r, k - 1 if before else k


def check(where, got, want):
    global checked
    checked += 1
    if not abs(float(got) - want) <= tolerance * max(1.0, abs(want)):
        bad.append(f"{where}: {got}, closed form {want!r}")


def jacobian_clean(p, instances):
    for x in instances:
        if f"{x}: largest relative mismatch" not in p.stdout:
            bad.append(f"--check-jacobian printed nothing for {x}: {p.stdout[:300]}")


def lowpass(f):
    """0.1 / (1 - 0.9 z^-1) at z = e^{j 2 pi f T}, T = 1 ms."""
    return 0.1 / (1 - 0.9 * cmath.exp(-2j * math.pi * f * 1e-3))


def step_sample(k):
    """The low-pass's output k samples after a unit step, from rest."""
    return 1 - 0.9 ** (k + 1)


def solve(f, df, start):
    y = start
    for _ in range(100):
        y -= f(y) / df(y)
    return y


HEADER = "V1 in 0 DC 0.5 AC 1 STEP 0 1 0\nV2 big 0 DC 4 AC 1 STEP 0 4 0\n"
TAIL = ".op\n.ac lin 5 10 400\n.tran 1m 30m\n.end\n"


def three_analyses(name, instances, law, ac_law):
    """instances: (label, input node, DC input, params); law(params, x, z) is
    the DC and transient output, ac_law(params, H) the AC one per unit input."""
    lines = [f"{name} against its closed form", HEADER.strip()]
    for label, node, _, params in instances:
        p = " ".join(f"{k}={v}" for k, v in params.items())
        lines.append(f"X{label} {node} o{label} {name} {p} NUM=0.1 DEN=1,-0.9 T=1m")
    outs = " ".join(f"v(o{label})" for label, *_ in instances)
    acs = " ".join(f"vr(o{label}) vi(o{label})" for label, *_ in instances)
    lines += [f".print op {outs}", f".print tran {outs}", f".print ac {acs}"]
    with tempfile.TemporaryDirectory() as out:
        p = run("\n".join(lines) + "\n" + TAIL, [korvel, module(name)], out)
        if p.returncode != 0:
            return
        jacobian_clean(p, [f"X{label}" for label, *_ in instances])
        op = {r["node"]: r["value"] for r in rows(out, "op.csv")}
        for label, _, x, params in instances:
            check(f"{name} op o{label}", op[f"o{label}"], law(params, x, x))
        tran = rows(out, "tran.csv")
        times = len({r["time"] for r in tran})
        if times != 31:
            bad.append(f"{name} tran: {times} points, not 31")
        for r, k in samples(tran):
            for label, _, x, params in instances:
                step = 1.0 if x == 0.5 else 4.0
                want = law(params, step, step * step_sample(k))
                check(f"{name} tran t={r['time']} o{label}", r[f"o{label}"], want)
        ac = rows(out, "ac.csv")
        for r in ac:
            f = float(r["frequency"])
            for label, _, _, params in instances:
                want = complex(ac_law(params, lowpass(f)))
                check(f"{name} ac f={f} o{label} re", r[f"vr(o{label})"], want.real)
                check(f"{name} ac f={f} o{label} im", r[f"vi(o{label})"], want.imag)


def cubic(params, x, z):
    c = params["c"]
    return solve(lambda y: y + c * y ** 3 - z, lambda y: 1 + 3 * c * y ** 2, z)


three_analyses("FEED", [("1", "in", 0.5, {"a": 0.5, "b": -2}), ("2", "big", 4, {"a": -1.5, "b": 3})],
               lambda p, x, z: p["a"] * x + p["b"] * z, lambda p, h: p["a"] + p["b"] * h)
three_analyses("CUBIC", [("1", "in", 0.5, {"c": 0.5}), ("2", "big", 4, {"c": 2})],
               cubic, lambda p, h: h)
three_analyses("SOFTLIM", [("1", "in", 0.5, {"g": 2, "L": 1}), ("2", "big", 4, {"g": 10, "L": 0.5})],
               lambda p, x, z: p["L"] * math.tanh(p["g"] * z / p["L"]), lambda p, h: p["g"] * h)

# EXPGAIN: the out-of-tree check's cascade, with the handwritten module's numbers.
CASCADE = """KORVEL and EXPGAIN in cascade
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
"""


def limited(gain_log, limit, u):
    return max(-limit, min(limit, math.exp(gain_log) * u))


results = {}
for label, lib in (("generated", module("EXPGAIN")), ("handwritten", expgain_hand)):
    with tempfile.TemporaryDirectory() as out:
        p = run(CASCADE, [korvel, lib], out)
        if p.returncode != 0:
            continue
        jacobian_clean(p, ["X2", "X3"])
        results[label] = {n: rows(out, n) for n in ("op.csv", "tran.csv", "ac.csv")}
gen = results.get("generated")
if gen:
    op = {r["node"]: r["value"] for r in gen["op.csv"]}
    mid = -2 * 0.5
    lim = limited(-0.7, 0.4, 0.5)
    for node, want in {"mid": mid, "out": limited(0.5, 2.5, mid), "lim": lim,
                       "out2": -3 * lim}.items():
        check(f"EXPGAIN op {node}", op[node], want)
    saturated = 0
    for r, k in samples(gen["tran.csv"]):
        mid = -2 * step_sample(k)
        out = limited(0.5, 2.5, mid)
        saturated += out == -2.5
        lim = limited(-0.7, 0.4, 1.0)
        for node, want in {"mid": mid, "out": out, "lim": lim, "out2": -3 * lim}.items():
            check(f"EXPGAIN tran t={r['time']} {node}", r[node], want)
    if not 0 < saturated < len(gen["tran.csv"]):
        bad.append(f"EXPGAIN tran: X2 at its limit at {saturated} points")
    for r in gen["ac.csv"]:
        f = float(r["frequency"])
        mid = -2 * lowpass(f)
        lim = math.exp(-0.7)
        for node, want in {"mid": mid, "out": math.exp(0.5) * mid, "lim": lim,
                           "out2": -3 * lim}.items():
            want = complex(want)
            check(f"EXPGAIN ac f={f} {node} re", r[f"vr({node})"], want.real)
            check(f"EXPGAIN ac f={f} {node} im", r[f"vi({node})"], want.imag)
    hand = results.get("handwritten")
    if hand:
        for name in gen:
            for g, h in zip(gen[name], hand[name]):
                for key in g:
                    if key == "node":
                        if g[key] != h[key]:
                            bad.append(f"EXPGAIN {name}: node {g[key]}, handwritten {h[key]}")
                        continue
                    check(f"EXPGAIN {name} {key} against the handwritten module", g[key],
                          float(h[key]))

# In AC min and max take their branch at the operating point: beyond the
# limit the small-signal gain is 0, inside it exp(A).
with tempfile.TemporaryDirectory() as out:
    netlist = ("EXPGAIN in AC at its operating point\nV1 in 0 DC 4 AC 1\n"
               "X1 in o1 EXPGAIN A=0.2 L=0.5 NUM=1 DEN=1 T=1m\n"
               "X2 in o2 EXPGAIN A=0.2 L=5 NUM=1 DEN=1 T=1m\n"
               ".op\n.ac lin 3 10 400\n.print ac vr(o1) vi(o1) vr(o2) vi(o2)\n.end\n")
    p = run(netlist, [korvel, module("EXPGAIN")], out)
    if p.returncode == 0:
        jacobian_clean(p, ["X1", "X2"])
        for r in rows(out, "ac.csv"):
            for node, want in {"o1": 0.0, "o2": math.exp(0.2)}.items():
                check(f"EXPGAIN ac at the operating point {node} re", r[f"vr({node})"], want)
                check(f"EXPGAIN ac at the operating point {node} im", r[f"vi({node})"], 0.0)

# A wrong derivative is caught.
with tempfile.TemporaryDirectory() as out:
    netlist = ("wrong derivative\nV1 in 0 DC 0.5 AC 1\n"
               "X1 in o SOFTLIM g=2 L=1 NUM=1 DEN=1 T=1m\n.op\n.end\n")
    p = run(netlist, [korvel, wrong_softlim], out, expect_status=3)
    if "mismatch" not in p.stdout + p.stderr:
        bad.append(f"the wrong derivative: no mismatch reported: {p.stdout} {p.stderr}")

for line in bad[:40]:
    print(line, file=sys.stderr)
if bad:
    print(f"check_models: {len(bad)} differences", file=sys.stderr)
    sys.exit(1)
print(f"check_models: {checked} values of FEED, CUBIC, SOFTLIM and EXPGAIN match; "
      "the wrong derivative is caught")
