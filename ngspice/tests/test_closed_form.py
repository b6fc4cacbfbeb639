#!/usr/bin/env python3
"""An RC low-pass, a KORVEL block and an RC low-pass in a chain, in
ngspice, against the chain's closed form: the first RC's response to a
ramp, the block's difference equation on its samples, the second RC's
response to the held output. With tight tolerances and a time point 1 ns
before each instant (tlead), ngspice's own integration error is all that
is left. The block's gain in .op, .dc and .ac against H(1) and
H(e^(jwT))."""

import cmath
import math

from ngspice_harness import Harness, arguments, worst

R1, C1, R2, C2 = 1e3, 1e-6, 1e3, 1e-7
TAU1, TAU2 = R1 * C1, R2 * C2
K, NUM, DEN, T = 2.0, [0.1], [1.0, -0.9], 100e-6
RAMP, TSTOP = 0.5e-3, 3e-3

NETLIST = """rc block rc
V1 in 0 DC 0 AC 1 PWL(0 0 %(ramp)r 1)
R1 in c1 %(r1)r
C1 c1 0 %(c1)r
A1 c1 y blk
.model blk korvel(module="KORVEL" generics=[%(k)r] num=[0.1] den=[1 -0.9] t=%(t)r tlead=1n)
R2 y c2 %(r2)r
C2 c2 0 %(c2)r
.options reltol=1e-7 abstol=1e-15 vntol=1e-12 method=gear maxord=2
""" % dict(ramp=RAMP, r1=R1, c1=C1, k=K, t=T, r2=R2, c2=C2)


def v1(t):
    """The first RC's voltage: a ramp of slope 1/RAMP up to RAMP, then 1."""
    b = 1.0 / RAMP
    if t <= RAMP:
        return b * (t - TAU1) + b * TAU1 * math.exp(-t / TAU1)
    return 1.0 + (v1(RAMP) - 1.0) * math.exp(-(t - RAMP) / TAU1)


def samples():
    """(instant, held output) from the block's difference equation."""
    out, z, k = [], 0.0, 0
    while k * T <= TSTOP * (1 + 1e-12):
        z = (NUM[0] * v1(k * T) - DEN[1] * z) / DEN[0]
        out.append((k * T, K * z))
        k += 1
    return out


def v2(t, held):
    """The second RC driven by the held output, from 0."""
    v, start = 0.0, 0.0
    for i, (instant, y) in enumerate(held):
        end = held[i + 1][0] if i + 1 < len(held) else math.inf
        if t < end:
            return y + (v - y) * math.exp(-(t - instant) / TAU2)
        v = y + (v - y) * math.exp(-(end - instant) / TAU2)
        start = end
    return v


def main():
    h = Harness(arguments())
    vectors = ["v(c1)", "v(y)", "v(c2)"]
    ng = h.ngspice("chain", NETLIST, [("tran", "tran 1u %r 0 2u" % TSTOP, vectors)])
    if not h.check("chain ran", "tran" in ng.data, ng.output[-2000:]):
        h.finish()
    times = ng.column("tran", "time")
    c1, y, c2 = (ng.column("tran", v) for v in vectors)
    held = samples()
    h.check("first RC against its closed form", worst(zip(c1, map(v1, times))) <= 1e-6,
            "worst %g" % worst(zip(c1, map(v1, times))))
    at_instants = []
    for instant, expected in held:
        i = min(range(len(times)), key=lambda j: abs(times[j] - instant))
        at_instants.append((y[i], expected))
    h.check("block output at its instants against the difference equation",
            worst(at_instants) <= 1e-6, "worst %g over %d" % (worst(at_instants), len(at_instants)))
    expected = [v2(t, held) for t in times]
    error = worst(zip(c2, expected))
    h.check("second RC against the held output's closed form", error <= 3e-5,
            "worst %g over %d points" % (error, len(times)))

    # Without the point before each instant, the output's jump reaches the
    # capacitor as a ramp over the step before it: with ngspice's default
    # tolerances, the error with tlead and without.
    errors = []
    default = NETLIST[:NETLIST.index(".options")]
    for lead in (" tlead=1n", ""):
        ng = h.ngspice("chain-steps" + lead.replace("=", "-").strip(),
                       default.replace(" tlead=1n", lead),
                       [("tran", "tran 1u %r 0 10u" % TSTOP, vectors)])
        if not h.check("chain at default tolerances ran" + lead, "tran" in ng.data, ng.output[-2000:]):
            h.finish()
        times = ng.column("tran", "time")
        errors.append(worst(zip(ng.column("tran", "v(c2)"), [v2(t, held) for t in times])))
    h.check("tlead cuts the second RC's error tenfold at least", errors[0] * 10 < errors[1],
            "%g with it, %g without" % tuple(errors))

    # The gain itself, exact: H(1) in .op and .dc, H(e^(jwT)) in .ac.
    ng = h.ngspice("gain", NETLIST.replace("DC 0", "DC 0.75"), [
        ("op", "op", ["v(y)"]), ("dc", "dc V1 0 1 0.25", ["v(y)"]), ("ac", "ac lin 5 1k 4k", ["v(y)"])])
    if h.check("gain ran", set(ng.data) == {"op", "dc", "ac"}, ng.output[-2000:]):
        dc_gain = K * NUM[0] / (DEN[0] + DEN[1])
        h.check("op: H(1)", abs(ng.column("op", "v(y)")[0] - 0.75 * dc_gain) <= 1e-15 * 2)
        _, rows = ng.data["dc"]
        h.check("dc: H(1) over the sweep", worst((r[1], r[0] * dc_gain) for r in rows) <= 1e-15 * 2
                and len(rows) == 5)
        pairs = []
        for f, re, im in ng.data["ac"][1]:
            w = cmath.exp(-2j * math.pi * f * T)
            # The input node c1 is the RC's output: H_rc * H_block * K.
            rc = 1.0 / (1.0 + 2j * math.pi * f * TAU1)
            g = rc * K * NUM[0] / (DEN[0] + DEN[1] * w)
            pairs += [(re, g.real), (im, g.imag)]
        h.check("ac: the RC's response times H(e^(jwT))", worst(pairs) <= 1e-14,
                "worst %g" % worst(pairs))
    h.finish()


if __name__ == "__main__":
    main()
