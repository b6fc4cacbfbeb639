#!/usr/bin/env python3
"""Modules other than KORVEL, found on KORVEL_LIBRARY_PATH, in ngspice: the
second model EXPGAIN in cascade with KORVEL against tolvan; a transient
that forces rejected time steps, whose samples still follow the
difference equation on ngspice's own input; and every fault failing its
analysis with one message naming the instance."""

import os

from ngspice_harness import Harness, arguments, worst

TOLERANCE = 1e-12


def second_model(h):
    tolvan_text = """korvel and expgain
V1 in 0 DC 0.2 AC 1 SIN(0.2 1.5 700)
X1 in mid KORVEL K=1.5 NUM=0.1 DEN=1,-0.9 T=100u
X2 mid out EXPGAIN A=0.5 L=1.2 NUM=1 DEN=1 T=100u
.op
.tran 50u 4m
.ac lin 9 100 4100
.print mid out
.end
"""
    ngspice_text = """korvel and expgain
V1 in 0 DC 0.2 AC 1 SIN(0.2 1.5 700)
A1 in mid lp
A2 mid out gain
.model lp korvel(module="KORVEL" generics=[1.5] num=[0.1] den=[1 -0.9] t=100u)
.model gain korvel(module="EXPGAIN" generics=[0.5 1.2] num=[1] den=[1] t=100u)
"""
    env = {"KORVEL_LIBRARY_PATH": os.pathsep.join(h.args.library)}
    tv = h.tolvan("second", tolvan_text, ["--library", os.path.join(h.args.library[0], "EXPGAIN.so")])
    vectors = ["v(mid)", "v(out)"]
    ng = h.ngspice("second", ngspice_text, [("op", "op", vectors), ("tran", "tran 50u 4m", vectors),
                                            ("ac", "ac lin 9 100 4100", vectors)], env)
    if not h.check("second model ran", set(ng.data) == {"op", "tran", "ac"}, ng.output[-2000:]):
        return
    op = {r[0]: float(r[1]) for r in tv["op"][1:]}
    pairs = [(ng.column("op", "v(%s)" % n)[0], op[n]) for n in ("mid", "out")]
    h.check("second model op", worst(pairs) <= TOLERANCE, "worst %g" % worst(pairs))
    header, rows = tv["ac"][0], [[float(v) for v in r] for r in tv["ac"][1:]]
    pairs = []
    for a, b in zip(ng.data["ac"][1], rows):
        for i, n in enumerate(("mid", "out")):
            pairs += [(a[1 + 2 * i], b[header.index(n + "_re")]), (a[2 + 2 * i], b[header.index(n + "_im")])]
    h.check("second model ac", len(pairs) == 4 * len(rows) and worst(pairs) <= TOLERANCE,
            "worst %g" % worst(pairs))
    header, rows = tv["tran"][0], [[float(v) for v in r] for r in tv["tran"][1:]]
    times = ng.column("tran", "time")
    pairs, limited = [], 0
    for r in rows:
        match = [j for j in range(len(times)) if abs(times[j] - r[0]) <= 1e-15]
        if match:
            for n in ("mid", "out"):
                pairs.append((ng.column("tran", "v(%s)" % n)[match[0]], r[header.index(n)]))
            limited += abs(r[header.index("out")]) == 1.2
    h.check("second model tran at every instant", len(pairs) >= 2 * 41 and worst(pairs) <= TOLERANCE,
            "worst %g over %d" % (worst(pairs), len(pairs)))
    h.check("the tran reaches EXPGAIN's limit", limited > 5, "%d limited samples" % limited)


def per_module_models(h):
    # The models made from the descriptors, generics by name (L left to
    # its default, 1), against the generic model with the generics listed.
    common = """models
V1 in 0 DC 0.2 AC 1 SIN(0.2 1.5 700)
A1 in mid lp
A2 mid out gain
"""
    named = common + """.model lp korvel_korvel(k=1.5 num=[0.1] den=[1 -0.9] t=100u)
.model gain korvel_expgain(a=0.5 num=[1] den=[1] t=100u)
"""
    listed = common + """.model lp korvel(module="KORVEL" generics=[1.5] num=[0.1] den=[1 -0.9] t=100u)
.model gain korvel(module="EXPGAIN" generics=[0.5 1] num=[1] den=[1] t=100u)
"""
    env = {"KORVEL_LIBRARY_PATH": os.pathsep.join(h.args.library)}
    analyses = [("op", "op", ["v(mid)", "v(out)"]), ("tran", "tran 50u 4m", ["v(mid)", "v(out)"]),
                ("ac", "ac lin 9 100 4100", ["v(mid)", "v(out)"])]
    a = h.ngspice("named", named, analyses, env)
    b = h.ngspice("listed", listed, analyses, env)
    h.check("per-module models ran", set(a.data) == {"op", "tran", "ac"}, a.output[-2000:])
    for stem in ("op", "tran", "ac"):
        h.check("per-module models: %s as the generic model's, bit for bit" % stem,
                stem in a.data and stem in b.data and a.data[stem] == b.data[stem])
    limited = sum(abs(v) == 1.0 for v in a.column("tran", "v(out)")) if "tran" in a.data else 0
    h.check("per-module models: L's default limits the output", limited > 5, "%d" % limited)


def rejected_steps(h):
    # Fast edges into a diode and a capacitor: ngspice rejects steps at
    # every edge. The block's samples must still follow its difference
    # equation on the input ngspice accepted at each instant.
    k, num, den, period = 1.25, [0.3, 0.1], [1.0, -0.6, 0.2], 20e-6
    text = """rejected steps
V1 in 0 DC 0 PULSE(0 5 13u 10n 10n 37u 80u)
R1 in n 100
D1 n 0 dmod
C1 n 0 1n
.model dmod d(is=1e-14 n=1)
A1 n y blk
.model blk korvel(module="KORVEL" generics=[%r] num=[%r %r] den=[%r %r %r] t=%r)
""" % (k, num[0], num[1], den[0], den[1], den[2], period)
    ng = h.ngspice("rejected", text, [("tran", "tran 1u 400u", ["v(n)", "v(y)"]),
                                       ("stats", "rusage rejected", [])])
    if not h.check("rejected-step run", "tran" in ng.data, ng.output[-2000:]):
        return
    rejected = [int(line.split("=")[1]) for line in ng.output.splitlines()
                if line.strip().startswith("Rejected timepoints")]
    h.check("ngspice rejected time steps", rejected and rejected[0] > 10, str(rejected))
    times, x, y = ng.column("tran", "time"), ng.column("tran", "v(n)"), ng.column("tran", "v(y)")
    past_x, past_z = [0.0], [0.0, 0.0]
    pairs, instant = [], 0
    while instant * period <= 400e-6 * (1 + 1e-12):
        t = instant * period
        j = min(range(len(times)), key=lambda i: abs(times[i] - t))
        if abs(times[j] - t) > 1e-15:
            break
        z = (num[0] * x[j] + num[1] * past_x[0] - den[1] * past_z[0] - den[2] * past_z[1]) / den[0]
        past_x, past_z = [x[j]], [z, past_z[0]]
        pairs.append((y[j], k * z))
        # Held until the next instant.
        nxt = [i for i in range(j + 1, len(times)) if times[i] < (instant + 1) * period - 1e-15]
        pairs += [(y[i], k * z) for i in nxt]
        instant += 1
    h.check("samples after rejected steps follow the difference equation",
            instant == 21 and worst(pairs) <= TOLERANCE,
            "worst %g over %d instants" % (worst(pairs), instant))


# (label, .model parameters, analysis, message[, netlist line]); each
# instance is A1.
FAULTS = [
    ("no module", 'module="NOSUCH" generics=[1] num=[1] den=[1] t=1u', "op",
     "korvel: no module nosuch.so in"),
    ("no binding record", 'module="NOBIND" generics=[1] num=[1] den=[1] t=1u', "op",
     "has no binding record elab_funcs"),
    ("generics against the descriptor", 'module="KORVEL" generics=[1 2] num=[1] den=[1] t=1u', "op",
     "KORVEL has 1 generics (K), generics= gives 2"),
    ("unreserved location", 'module="FAULTY" generics=[1] num=[1] den=[1] t=1u', "op",
     "fas_add_mat_term_index: Jacobian location 7 was never reserved"),
    ("a state it does not have", 'module="FAULTY" generics=[2] num=[1] den=[1] t=1u', "tran 1u 10u",
     "Solve_State: no state 2 (the instance has 1)"),
    ("pole at z = 1", 'module="KORVEL" generics=[1] num=[1] den=[1 -1] t=1u', "op",
     "H(z) has a pole at z = 1"),
    ("pole at z = 1 in a transient", 'module="KORVEL" generics=[1] num=[1] den=[1 -1] t=1u',
     "tran 1u 10u", "H(z) has a pole at z = 1"),
    # Poles at z = +-j: on the unit circle at f = 1/(4T) = 250 kHz.
    ("pole on the unit circle in AC", 'module="KORVEL" generics=[1] num=[1] den=[1 0 1] t=1u',
     "ac lin 3 125k 375k", "H(z) has a pole on the unit circle at this frequency"),
    # Only KORVEL's output is known to be K times its transfer's.
    ("ic on the output of another model", 'module="EXPGAIN" generics=[0 1] num=[1] den=[1 -0.5] t=1u',
     "tran 1u 10u uic", ".ic on the output of a EXPGAIN instance, whose history it cannot set",
     ".ic v(out)=0.5"),
    ("ic with K = 0", 'module="KORVEL" generics=[0] num=[1] den=[1 -0.5] t=1u',
     "tran 1u 10u uic", ".ic on the output of an instance with K = 0", ".ic v(out)=0.5"),
]


def faults(h):
    for label, parameters, analysis, message, *extra in FAULTS:
        text = "fault\nV1 in 0 DC 1 AC 1\nA1 in out blk\n.model blk korvel(%s)\n%s" % (
            parameters, "".join(line + "\n" for line in extra))
        name = "fault-" + label.replace(" ", "-").replace("=", "")
        ng = h.ngspice(name, text, [("result", analysis, ["v(out)"])],
                       {"KORVEL_LIBRARY_PATH": os.pathsep.join(h.args.library)})
        said = [line for line in ng.output.splitlines() if "Message: korvel: " in line]
        h.check("fault, %s: one message, naming the instance, with the reason" % label,
                len(said) == 1 and said[0].startswith("Instance: a1   Message: korvel: ")
                and message in said[0], "\n".join(said[:3]) or ng.output[-1500:])
        h.check("fault, %s: the analysis fails" % label,
                "simulation(s) aborted" in ng.output, ng.output[-1500:])
    # The control: the same netlist without a fault runs.
    ng = h.ngspice("fault-none", "fault\nV1 in 0 DC 1 AC 1\nA1 in out blk\n"
                   '.model blk korvel(module="FAULTY" generics=[0] num=[1] den=[1] t=1u)\n',
                   [("result", "op", ["v(out)"])],
                   {"KORVEL_LIBRARY_PATH": os.pathsep.join(h.args.library)})
    h.check("no fault: the analysis runs", "result" in ng.data and "aborted" not in ng.output
            and ng.column("result", "v(out)") == [1.0], ng.output[-1500:])


def main():
    h = Harness(arguments())
    second_model(h)
    per_module_models(h)
    rejected_steps(h)
    faults(h)
    h.finish()


if __name__ == "__main__":
    main()
