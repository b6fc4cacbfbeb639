#!/usr/bin/env python3
"""AC cost per instance-point of two or more tolvan builds, side by side.

Usage: bench/ac_per_point.py [--cpu C] [--runs R] [--callgrind]
           STAGES:POINTS[,STAGES:POINTS...] TOLVAN [TOLVAN...]

Writes bench_process's cascade of all-pass stages (.op, `.ac lin POINTS 1
400`, .print of the last node) and the same netlist without .ac into a
temporary folder, then runs every build with -j 1 -q on both, pinned to CPU
C, the builds interleaved (A B A B ...) R times, and prints for each build
the fastest run of each netlist and their difference in ns per
instance-point. With --callgrind it counts instructions instead (one run
each under valgrind's callgrind, not pinned), the same count on every run
of a build whatever else the machine does.
"""
import argparse
import os
import re
import subprocess
import tempfile
import time


def cascade(path, n, points):
    with open(path, "w") as f:
        f.write(f"cascade of {n} all-pass stages\nV1 n0 0 DC 1 AC 1\n")
        for i in range(1, n + 1):
            f.write(f"X{i} n{i - 1} n{i} KORVEL K=1 NUM=0.5,1 DEN=1,0.5 T=1m\n")
        f.write(".op\n")
        if points > 0:
            f.write(f".ac lin {points} 1 400\n")
        f.write(f".print n{n}\n")


def instructions(tolvan, netlist, work):
    out = os.path.join(work, "callgrind.out")
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", tolvan,
                          "-j", "1", "-q", netlist], capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", run.stderr).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpu", default="0")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("sizes")
    parser.add_argument("tolvan", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        for size in args.sizes.split(","):
            n, points = (int(v) for v in size.split(":"))
            nets = {}
            for kind, p in (("ac", points), ("op", 0)):
                nets[kind] = os.path.join(work, f"c{n}_{p}.cir")
                cascade(nets[kind], n, p)
            count = n * points
            if args.callgrind:
                for tolvan in args.tolvan:
                    ac = instructions(tolvan, nets["ac"], work)
                    op = instructions(tolvan, nets["op"], work)
                    print(f"{n} stages x {points} points, {tolvan}: "
                          f"{(ac - op) / count:.1f} instructions per instance-point")
                continue
            best = {}
            for _ in range(args.runs):
                for tolvan in args.tolvan:
                    for kind, netlist in nets.items():
                        start = time.perf_counter()
                        subprocess.run(["taskset", "-c", args.cpu, tolvan, "-j", "1", "-q",
                                        netlist], check=True)
                        took = time.perf_counter() - start
                        best[tolvan, kind] = min(best.get((tolvan, kind), took), took)
            for tolvan in args.tolvan:
                ac, op = best[tolvan, "ac"], best[tolvan, "op"]
                print(f"{n} stages x {points} points, {tolvan}: .ac run {ac:.4f} s, "
                      f"without .ac {op:.4f} s, {(ac - op) * 1e9 / count:.1f} ns per "
                      "instance-point")


if __name__ == "__main__":
    main()
