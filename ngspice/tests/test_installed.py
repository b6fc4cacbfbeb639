#!/usr/bin/env python3
"""The installed tree: cmake --install into a scratch prefix puts the code
model in lib/korvel/ngspice, where it finds the installed KORVEL in
lib/korvel with no KORVEL_LIBRARY_PATH."""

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
    h.finish()


if __name__ == "__main__":
    sys.exit(main())
