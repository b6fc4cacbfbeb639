#!/usr/bin/env python3
"""The installed tree: cmake --install into a scratch prefix puts the code
model in lib/korvel/ngspice, where it finds the installed KORVEL in
lib/korvel with no KORVEL_LIBRARY_PATH; and a module built against the
installed package alone (a copy of examples/second_model) runs through
it from KORVEL_LIBRARY_PATH."""

import math
import pathlib
import shutil
import subprocess
import sys

from ngspice_harness import Harness, arguments


def main():
    args = arguments()
    h = Harness(args)
    prefix = h.folder("prefix")
    cmake, build = args.install
    p = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if not h.check("cmake --install", p.returncode == 0, p.stdout[-2000:]):
        h.finish()
    installed = prefix / "lib" / "korvel" / "ngspice" / "korvel.cm"
    h.check("the code model in lib/korvel/ngspice", installed.is_file())
    args.codemodel = str(installed)
    ng = h.ngspice("run", """installed
V1 in 0 DC 1 AC 1
A1 in out blk
.model blk korvel(module="KORVEL" generics=[2] num=[0.1] den=[1 -0.9] t=1u)
""", [("op", "op", ["v(out)"])])
    h.check("the installed code model runs KORVEL from lib/korvel",
            "op" in ng.data and abs(ng.column("op", "v(out)")[0] - 2.0) <= 1e-15, ng.output[-1500:])

    source = h.folder("second_model")
    shutil.copytree(pathlib.Path(__file__).resolve().parents[2] / "examples" / "second_model",
                    source, dirs_exist_ok=True)
    build = source / "build"
    for step, command in (
            ("configured", [cmake, "-S", str(source), "-B", str(build), "-DCMAKE_PREFIX_PATH=" + str(prefix)]),
            ("built", [cmake, "--build", str(build)])):
        p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not h.check("the second model against the installed package " + step, p.returncode == 0,
                       p.stdout[-2000:]):
            h.finish()
    ng = h.ngspice("second", """second model
V1 in 0 DC 0.25 AC 1
A1 in out g
.model g korvel(module="EXPGAIN" generics=[0.5 2] num=[1] den=[1] t=1m)
""", [("op", "op", ["v(out)"]), ("dc", "dc V1 0 2 0.5", ["v(out)"])],
                   {"KORVEL_LIBRARY_PATH": str(build)})
    if h.check("the installed code model runs the second model", set(ng.data) == {"op", "dc"},
               ng.output[-1500:]):
        gain = math.exp(0.5)
        h.check("second model op: exp(A) x", abs(ng.column("op", "v(out)")[0] - gain * 0.25) <= 1e-15)
        _, rows = ng.data["dc"]
        # Limited at L = 2 above x = 2 / exp(0.5).
        expected = [max(-2.0, min(2.0, gain * r[0])) for r in rows]
        h.check("second model dc: exp(A) x within the limit L",
                len(rows) == 5 and all(abs(r[1] - e) <= 1e-15 for r, e in zip(rows, expected)),
                str(rows))
    h.finish()


if __name__ == "__main__":
    sys.exit(main())
