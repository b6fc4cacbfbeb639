#!/usr/bin/env python3
"""Parse once, bind per step: two tolvan builds on sweeps of the cascade.

Usage: bench/bind_per_step.py OLD_TOLVAN NEW_TOLVAN [WORK_DIR]

Writes bench_process's cascade of all-pass stages on a .model card (no .ac)
as a 64-step .step sweep of T and as a Monte Carlo run with T drawn, then
prints a Markdown table per measure: instructions under callgrind (the same
count on every run of a binary, whatever else the machine does) at 10,000
stages, and the best of three wall-clock times at 100,000 stages.
"""
import os
import re
import subprocess
import sys
import time


def cascade(path, n, steps=0, mc=0):
    with open(path, "w") as f:
        f.write(f"cascade of {n} all-pass stages\n")
        f.write("V1 n0 0 DC 1 AC 1\n")
        if mc:
            f.write(".param t={gauss(1m, 0.01, 3)}\n")
            f.write(".model stage KORVEL (K=1 NUM=0.5,1 DEN=1,0.5 T={t})\n")
        else:
            f.write(".model stage KORVEL (K=1 NUM=0.5,1 DEN=1,0.5 T=1m)\n")
        for i in range(1, n + 1):
            f.write(f"X{i} n{i-1} n{i} stage\n")
        if steps:
            incr = 1e-3 / steps
            f.write(f".step stage:T {incr!r} {1e-3!r} {incr!r}\n")
        if mc:
            f.write(f".mc {mc} seed=1\n")
        f.write(".op\n")
        f.write(f".print n{n}\n")


def instructions(tolvan, netlist, work):
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, tolvan,
                    "-q", "-j", "1", netlist], check=True, capture_output=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in " + out)


def wall(tolvan, netlist, runs=3):
    best = None
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run([tolvan, "-q", netlist], check=True, capture_output=True)
        elapsed = time.monotonic() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    old, new = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    work = argv[3] if len(argv) > 3 else "build/bind_per_step"
    os.makedirs(work, exist_ok=True)
    small = {"64-step .step": dict(steps=64), "100-run .mc": dict(mc=100)}
    large = {"64-step .step": dict(steps=64), "1,000-run .mc": dict(mc=1000)}
    print(f"load average at the start: {', '.join(f'{x:.2f}' for x in os.getloadavg())}\n")
    print("| 10,000 stages, -j 1 | instructions before | after | change |")
    print("|---|---|---|---|")
    for name, kind in small.items():
        path = os.path.join(work, "small_" + re.sub(r"\W", "", name) + ".cir")
        cascade(path, 10000, **kind)
        a, b = instructions(old, path, work), instructions(new, path, work)
        print(f"| {name} | {a / 1e9:.3f} G | {b / 1e9:.3f} G | {100 * (b - a) / a:+.1f} % |")
    print("\n| 100,000 stages, default -j | seconds before | after |")
    print("|---|---|---|")
    for name, kind in large.items():
        path = os.path.join(work, "large_" + re.sub(r"\W", "", name) + ".cir")
        cascade(path, 100000, **kind)
        print(f"| {name} | {wall(old, path):.2f} | {wall(new, path):.2f} |")
    print(f"\nload average at the end: {', '.join(f'{x:.2f}' for x in os.getloadavg())}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
