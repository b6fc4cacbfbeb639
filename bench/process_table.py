#!/usr/bin/env python3
"""Turns bench_process's JSON output into the markdown section of
docs/performance.md that sits between its markers, and writes it there.

Usage: process_table.py JSON DOC COMMAND

COMMAND is the command line that produced JSON, quoted in the section.
The rest of DOC is left as it is; without the markers the section is added
at its end, and without DOC a file holding only the section is made.
"""

import datetime
import json
import os
import re
import sys

BEGIN = "<!-- process table begin -->"
END = "<!-- process table end -->"

# The targets, at the cascade lengths they are set for.
TARGET_N = 100000
TARGET_RATE = 5e6  # instance-points per second, whole run, one core
TARGET_PEAK = 450  # peak resident bytes per instance
TARGET_AC_NS = 30.0  # tolvan's AC ns per instance-point, at every N
# ngspice's E cascade over tolvan, per AC instance-point: below and from
# TARGET_N.
TARGET_E_RATIO_SMALL = 1.0
TARGET_E_RATIO_LARGE = 3.0
TARGET_TRAN_NS = 40.0  # tolvan's transient ns per instance and time point
TARGET_CAPACITY = 0.9  # -j J's speed-up over the machine's capacity for J copies
TARGET_JOBS = 15

PROGRAMS = "tolvan|ngspice-gain|ngspice-E|floor-multiply|floor-newton|tolvan-tran|ngspice-E-tran"
NAME = re.compile(
    r"^(" + PROGRAMS + r")/N:(\d+)(?:/points:(\d+))?(?:/steps:(\d+))?(?:/jobs:(\d+))?/"
)
CAPACITY = re.compile(r"^capacity/threads:(\d+)/")


def parse(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    capacity = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        # Google Benchmark adds /iterations:R/manual_time to the names.
        name = b["name"] + "/"
        c = CAPACITY.match(name)
        if c:
            capacity.setdefault(int(c.group(1)), b)
            continue
        m = NAME.match(name)
        if not m:
            continue
        prog, n, points, steps, jobs = m.groups()
        key = (prog, int(n), int(points or 0), int(steps or 1), int(jobs or 1))
        # With repetitions the first one stands for all; the console and the
        # JSON hold the others.
        runs.setdefault(key, b)
    return data.get("context", {}), runs, capacity


def num(x):
    """Three significant digits; powers of ten from a million up."""
    if x is None:
        return "-"
    if abs(x) >= 1e6:
        mantissa, exponent = f"{x:.2e}".split("e")
        return f"{mantissa}e{int(exponent)}"
    if abs(x) >= 1000:
        return f"{x:,.0f}"
    return f"{x:.3g}"


def rate(x):
    """Instance-points per second, always as a power of ten."""
    if x is None:
        return "-"
    mantissa, exponent = f"{x:.2e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def program(path):
    """A path inside the working folder, relative to it."""
    cwd = os.getcwd() + os.sep
    return path[len(cwd):] if path.startswith(cwd) else path


def met(ok):
    return "yes" if ok else "**no**"


def failed(b):
    return b.get("error_occurred") or b.get("skipped")


def one_core_table(runs):
    rows = []
    rows.append(
        "| program | N | wall s | CPU s | inst·points/s | peak B/inst | AC ns/inst·point "
        "| ngspice AC / tolvan AC | targets |"
    )
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    sizes = sorted({k[1] for k in runs if k[0] == "tolvan" and k[2] == 100 and k[3] == 1})
    for n in sizes:
        for prog in ("floor-multiply", "floor-newton", "tolvan", "ngspice-gain", "ngspice-E"):
            b = runs.get((prog, n, 100, 1, 1))
            if b is None:
                continue
            if failed(b):
                msg = b.get("error_message", "failed").replace("|", "/")
                rows.append(f"| {prog} | {n:,} | not run: {msg} | | | | | | |")
                continue
            if prog.startswith("floor"):
                rows.append(
                    f"| {prog} | {n:,} | - | - | - | - | {num(b.get('ns_per_inst_point'))} | - | - |"
                )
                continue
            speed = b.get("inst_points_per_s")
            peak = b.get("peak_B_per_inst")
            ac = b.get("ac_ns_per_inst_point")
            ratio = b.get("ac_ratio_ngspice_over_tolvan")
            targets = []
            if prog == "tolvan":
                targets.append(f"≤ {TARGET_AC_NS:g} ns: {met(ac <= TARGET_AC_NS)}")
                if n == TARGET_N:
                    targets.append(f"≥ 5e6 inst·points/s: {met(speed >= TARGET_RATE)}")
                    targets.append(f"≤ {TARGET_PEAK} B/inst: {met(peak <= TARGET_PEAK)}")
            if prog == "ngspice-E" and ratio is not None:
                want = TARGET_E_RATIO_LARGE if n >= TARGET_N else TARGET_E_RATIO_SMALL
                targets.append(f"ratio ≥ {want:g}: {met(ratio >= want)}")
            rows.append(
                f"| {prog} | {n:,} | {num(b.get('wall_s'))} | {num(b.get('cpu_s'))} "
                f"| {rate(speed)} | {num(peak)} | {num(ac)} "
                f"| {num(ratio)} | {'; '.join(targets) or '-'} |"
            )
    return rows


def tran_table(runs):
    rows = []
    rows.append(
        "| program | N | time points | wall s | CPU s | peak B/inst | tran ns/inst·point "
        "| ngspice / tolvan | targets |"
    )
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    sizes = sorted({k[1] for k in runs if k[0] == "tolvan-tran"})
    for n in sizes:
        for prog in ("tolvan-tran", "ngspice-E-tran"):
            b = runs.get((prog, n, 0, 1, 1))
            if b is None:
                continue
            if failed(b):
                msg = b.get("error_message", "failed").replace("|", "/")
                rows.append(f"| {prog} | {n:,} | not run: {msg} | | | | | | |")
                continue
            ns = b.get("tran_ns_per_inst_point")
            ratio = b.get("tran_ratio_ngspice_over_tolvan")
            targets = []
            if prog == "tolvan-tran":
                targets.append(f"≤ {TARGET_TRAN_NS:g} ns: {met(ns <= TARGET_TRAN_NS)}")
            elif ratio is not None:
                targets.append(f"ratio > 1: {met(ratio > 1)}")
            rows.append(
                f"| {prog} | {n:,} | {num(b.get('time_points'))} | {num(b.get('wall_s'))} "
                f"| {num(b.get('cpu_s'))} | {num(b.get('peak_B_per_inst'))} | {num(ns)} "
                f"| {num(ratio)} | {'; '.join(targets) or '-'} |"
            )
    return rows


def threads_table(runs, capacity):
    rows = []
    rows.append(
        "| case | N | -j | wall s | CPU s | inst·points/s | peak B/inst | AC ns/inst·point "
        "| speed-up over -j 1 | machine's capacity | speed-up / capacity | target |"
    )
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    cases = sorted(
        {(k[1], k[2], k[3]) for k in runs if k[0] == "tolvan" and (k[2] == 1000 or k[3] > 1)},
        key=lambda c: (c[2], c[1]),
    )
    for n, points, steps in cases:
        label = f"{points}-point AC" if steps == 1 else f"{steps}-step sweep, {points}-point AC"
        jobs = sorted(k[4] for k in runs if k[:4] == ("tolvan", n, points, steps))
        one = runs.get(("tolvan", n, points, steps, 1))
        for j in jobs:
            b = runs[("tolvan", n, points, steps, j)]
            if failed(b):
                msg = b.get("error_message", "failed").replace("|", "/")
                rows.append(f"| {label} | {n:,} | {j} | not run: {msg} | | | | | | | | |")
                continue
            speedup = b.get("speedup_vs_j1")
            if speedup is None and j != 1 and one is not None and not failed(one):
                speedup = one["wall_s"] / b["wall_s"]
            cap = capacity.get(j)
            cap = None if cap is None or failed(cap) else cap.get("capacity")
            share = speedup / cap if speedup is not None and cap else None
            target = "-"
            if j != 1 and share is not None:
                on = "" if j == TARGET_JOBS else f" (target set for -j {TARGET_JOBS})"
                target = f"≥ {TARGET_CAPACITY:g} of capacity: {met(share >= TARGET_CAPACITY)}{on}"
            rows.append(
                f"| {label} | {n:,} | {j} | {num(b.get('wall_s'))} | {num(b.get('cpu_s'))} "
                f"| {rate(b.get('inst_points_per_s'))} | {num(b.get('peak_B_per_inst'))} "
                f"| {num(b.get('ac_ns_per_inst_point'))} | {num(speedup)} "
                f"| {num(cap) if j != 1 else '-'} | {num(share)} | {target} |"
            )
    return rows


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def section(context, runs, capacity, command):
    # The run's own date, as Google Benchmark recorded it.
    date = context.get("date") or datetime.datetime.now(datetime.timezone.utc).isoformat(
        timespec="minutes"
    )
    load = context.get("load_avg") or []
    lines = [
        BEGIN,
        f"Made on {date} by:",
        "",
        "```sh",
        command,
        "```",
        "",
        f"Machine: {cpu_model()}, `nproc` {os.cpu_count()}"
        + (
            f", load average {', '.join(f'{x:.2f}' for x in load)} at the start"
            " (other work on the machine only adds to the times)"
            if load
            else ""
        )
        + f"; tolvan `{program(context.get('tolvan', '?'))}`, ngspice `{program(context.get('ngspice', '?'))}`, "
        f"one-core runs pinned to CPU {context.get('pinned_cpu', '?')}.",
        "",
        "One core (tolvan `-j 1`, ngspice is single-threaded), .op and a 100-point .ac; the "
        "floors are in-process loops over the same cascade held as arrays:",
        "",
        *one_core_table(runs),
        "",
        "One core, a 100 ms transient in steps of the stages' 1 ms period (ngspice: the E "
        "cascade, its own time points):",
        "",
        *tran_table(runs),
        "",
        "Threads (tolvan `-j 1` against `-j J`; the machine's capacity: J copies of a "
        "compute-bound loop against one alone, in fastest-core equivalents, same run):",
        "",
        *threads_table(runs, capacity),
        END,
    ]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: process_table.py JSON DOC COMMAND")
    json_path, doc, command = sys.argv[1:]
    context, runs, capacity = parse(json_path)
    if not runs:
        sys.exit(f"process_table: no bench_process results in {json_path}")
    new = section(context, runs, capacity, command)
    try:
        with open(doc) as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Performance\n"
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        text = head + new.rstrip("\n") + tail
    else:
        text = text.rstrip("\n") + "\n\n## Whole runs beside ngspice\n\n" + new
    with open(doc + ".new", "w") as f:
        f.write(text)
    os.replace(doc + ".new", doc)


if __name__ == "__main__":
    main()
