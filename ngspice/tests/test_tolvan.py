#!/usr/bin/env python3
"""A cascade of KORVEL blocks with three sampling periods in ngspice and in
tolvan: the operating point, the AC sweep and the transient at every
sampling instant agree to 1e-12, and ngspice has a time point at every
instant of every block. The same with uic, .ic on an output; and a .dc
sweep against the DC gain."""

from ngspice_harness import Harness, arguments, worst

TOLERANCE = 1e-12

# (name, K, num, den, T) in cascade from node `in`.
STAGES = [
    ("a", 1.5, [0.2, 0.1], [1, -0.7], 100e-6),
    ("b", -0.8, [0.3], [1, -1.2, 0.5], 30e-6),
    ("out", 2.0, [0.5, 0.25], [1, -0.5], 70e-6),
]
SOURCE = "V1 in 0 DC %s AC 1 SIN(%s 1 3k)"
TSTOP = 2e-3


def tolvan_netlist(offset, extra):
    lines = ["cascade", SOURCE % (offset, offset)]
    node = "in"
    for i, (name, k, num, den, t) in enumerate(STAGES):
        lines.append("X%d %s %s KORVEL K=%r NUM=%s DEN=%s T=%r" % (
            i + 1, node, name, k, ",".join(map(repr, num)), ",".join(map(repr, den)), t))
        node = name
    return "\n".join(lines + extra + [".print a b out", ".end"]) + "\n"


def ngspice_netlist(offset, extra):
    lines = ["cascade", SOURCE % (offset, offset)]
    node = "in"
    for i, (name, k, num, den, t) in enumerate(STAGES):
        lines.append("A%d %s %s blk%d" % (i + 1, node, name, i + 1))
        lines.append('.model blk%d korvel(module="KORVEL" generics=[%r] num=[%s] den=[%s] t=%r)' % (
            i + 1, k, " ".join(map(repr, num)), " ".join(map(repr, den)), t))
        node = name
    return "\n".join(lines + extra) + "\n"


def tran_check(h, label, ng, tv, first=0):
    header = tv["tran"][0]
    rows = [[float(v) for v in r] for r in tv["tran"][1:]]
    times = ng.column("tran", "time")
    matched, pairs = set(), []
    j = 0
    for r in rows:
        t = r[0]
        while j < len(times) and times[j] < t - 1e-15:
            j += 1
        if j < len(times) and abs(times[j] - t) <= 1e-15:
            matched.add(round(t / 1e-9))
            for node in ("a", "b", "out"):
                pairs.append((ng.column("tran", "v(%s)" % node)[j], r[header.index(node)]))
    h.check(label + " tran values at the common time points", worst(pairs) <= TOLERANCE,
            "worst %g over %d" % (worst(pairs), len(pairs)))
    missing = []
    for _, _, _, _, period in STAGES:
        # Under uic ngspice writes no point at t = 0.
        k = first
        while k * period <= TSTOP * (1 + 1e-12):
            instant = k * period
            if not any(abs(t - instant) <= 1e-15 for t in times):
                missing.append(instant)
            k += 1
    h.check(label + " a time point at every sampling instant", not missing,
            "missing %s" % missing[:5])
    h.check(label + " compared at every instant", len(pairs) >= 3 * 40, "%d values" % len(pairs))


def main():
    h = Harness(arguments())
    vectors = ["v(a)", "v(b)", "v(out)"]

    # op, ac, tran from the operating point.
    tv = h.tolvan("cascade", tolvan_netlist("0.5", [".op", ".tran 10u 2m", ".ac lin 41 1k 201k"]))
    ng = h.ngspice("cascade", ngspice_netlist("0.5", []), [
        ("op", "op", vectors), ("tran", "tran 10u 2m", vectors), ("ac", "ac lin 41 1k 201k", vectors)])
    h.check("cascade ran", set(ng.data) == {"op", "tran", "ac"}, ng.output[-2000:])
    if set(ng.data) != {"op", "tran", "ac"}:
        h.finish()
    op = {r[0]: float(r[1]) for r in tv["op"][1:]}
    pairs = [(ng.column("op", "v(%s)" % n)[0], op[n]) for n in ("a", "b", "out")]
    h.check("op", worst(pairs) <= TOLERANCE, "worst %g: %s" % (worst(pairs), pairs))

    ac_header = tv["ac"][0]
    ac_rows = [[float(v) for v in r] for r in tv["ac"][1:]]
    ng_header, ng_rows = ng.data["ac"]
    h.check("ac frequencies", len(ac_rows) == len(ng_rows) and
            worst([(a[0], b[0]) for a, b in zip(ng_rows, ac_rows)]) == 0.0,
            "%d points, tolvan %d" % (len(ng_rows), len(ac_rows)))
    pairs = []
    for a, b in zip(ng_rows, ac_rows):
        for i, n in enumerate(("a", "b", "out")):
            # wrdata gives a complex vector as its real and imaginary columns.
            pairs.append((a[1 + 2 * i], b[ac_header.index(n + "_re")]))
            pairs.append((a[2 + 2 * i], b[ac_header.index(n + "_im")]))
    h.check("ac", worst(pairs) <= TOLERANCE, "worst %g" % worst(pairs))
    h.check("ac Nyquist warning, once per instance above it",
            ng.output.count("above the Nyquist frequency") == 3 and
            "Instance: a2   Message: korvel: warning: .ac reaches" in ng.output, ng.output[-1500:])

    tran_check(h, "cascade", ng, tv)

    # uic: histories at rest, the last stage's past output from its .ic.
    # ngspice solves no point at t = 0 under uic: each sample 0 takes its
    # input from the initial solution (0 here, as tolvan's t = 0 point has
    # it: the source and the stages before the last start at 0).
    tv = h.tolvan("uic", tolvan_netlist("0", [".ic v(out)=0.3", ".tran 10u 2m uic"]))
    ng = h.ngspice("uic", ngspice_netlist("0", [".ic v(out)=0.3"]),
                   [("tran", "tran 10u 2m uic", vectors)])
    if h.check("uic ran", "tran" in ng.data, ng.output[-2000:]):
        tran_check(h, "uic", ng, tv, first=1)
        out0 = ng.column("tran", "v(out)")[0]
        # Sample 0 of the last stage, with its past output 0.3 / K and its
        # inputs 0: out = K (-den1 z_-1).
        k, den = STAGES[2][1], STAGES[2][3]
        expected = k * (-den[1] * (0.3 / k))
        h.check("uic: the stage starts from its .ic history", abs(out0 - expected) <= 1e-15,
                "v(out) = %r, not %r" % (out0, expected))

    # A .dc sweep: every stage at its DC gain.
    ng = h.ngspice("dc", ngspice_netlist("0", []), [("dc", "dc V1 -1 2 0.25", vectors)])
    if h.check("dc ran", "dc" in ng.data, ng.output[-2000:]):
        gain = 1.0
        pairs = []
        xs = ng.column("dc", "v-sweep") if "v-sweep" in ng.data["dc"][0] else [r[0] for r in ng.data["dc"][1]]
        for name, k, num, den, _ in STAGES:
            gain *= k * sum(num) / sum(den)
            pairs += [(v, gain * x) for v, x in zip(ng.column("dc", "v(%s)" % name), xs)]
        h.check("dc sweep against the DC gains", len(xs) == 13 and worst(pairs) <= TOLERANCE,
                "worst %g over %d" % (worst(pairs), len(xs)))
    h.finish()


if __name__ == "__main__":
    main()
