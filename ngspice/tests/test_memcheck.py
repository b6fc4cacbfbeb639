#!/usr/bin/env python3
"""The four analyses over KORVEL and EXPGAIN instances, and a fault, in
ngspice under valgrind: no memory error and no definite leak."""

import os

from ngspice_harness import Harness, arguments, leaks_of

# Leaks count when one of these allocated or called the allocation.
OURS = ["korvel.cm", "KORVEL.so", "EXPGAIN.so"]

NETLIST = """memcheck
V1 in 0 DC 0.5 AC 1 SIN(0.5 1 3k)
A1 in a lp
A2 a out gain
.model lp korvel(module="KORVEL" generics=[1.5] num=[0.2 0.1] den=[1 -0.7] t=100u)
.model gain korvel(module="EXPGAIN" generics=[0.5 1.2] num=[1] den=[1] t=30u)
"""


def main():
    h = Harness(arguments())
    env = {"KORVEL_LIBRARY_PATH": os.pathsep.join(h.args.library)}
    ng = h.ngspice("analyses", NETLIST, [
        ("op", "op", ["v(out)"]), ("dc", "dc V1 -1 1 0.5", ["v(out)"]),
        ("ac", "ac lin 5 1k 5k", ["v(out)"]), ("tran", "tran 10u 1m", ["v(out)"]),
        ("uic", "tran 10u 1m uic", ["v(out)"])], env, valgrind=True)
    h.check("four analyses under valgrind: no error", ng.returncode == 0, ng.output[-3000:])
    h.check("four analyses under valgrind: no leak of ours", not leaks_of(ng.output, OURS),
            "\n".join(map("\n".join, leaks_of(ng.output, OURS)))[:3000])
    h.check("four analyses under valgrind: every result", set(ng.data) == {"op", "dc", "ac", "tran", "uic"},
            str(sorted(ng.data)))
    ng = h.ngspice("fault", NETLIST.replace('den=[1 -0.7]', 'den=[1 -1]'),
                   [("op", "op", ["v(out)"])], env, valgrind=True)
    h.check("a fault under valgrind: no error", ng.returncode == 0, ng.output[-3000:])
    h.check("a fault under valgrind: no leak of ours", not leaks_of(ng.output, OURS),
            "\n".join(map("\n".join, leaks_of(ng.output, OURS)))[:3000])
    h.check("a fault under valgrind: the analysis fails", "simulation(s) aborted" in ng.output,
            ng.output[-1500:])
    h.finish()


if __name__ == "__main__":
    main()
