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

# The targets, at the cascade length they are set for.
TARGET_N = 100000
TARGET_RATE = 5e6  # instance-points per second, whole run, one core
TARGET_PEAK = 600  # peak resident bytes per instance
TARGET_AC_RATIO = 2.0  # ngspice's AC time over tolvan's, per instance-point
TARGET_SPEEDUP = 8.0  # -j 15 against -j 1
TARGET_JOBS = 15

NAME = re.compile(r"^(tolvan|ngspice)/N:(\d+)/points:(\d+)(?:/steps:(\d+))?(?:/jobs:(\d+))?")


def parse(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration":
            continue
        m = NAME.match(b["name"])
        if not m:
            continue
        prog, n, points, steps, jobs = m.groups()
        key = (prog, int(n), int(points), int(steps or 1), int(jobs or 1))
        # With repetitions the first one stands for all; the console and the
        # JSON hold the others.
        runs.setdefault(key, b)
    return data.get("context", {}), runs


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
        "| ngspice AC / tolvan AC | targets (at N = 100,000; ratio at every N) |"
    )
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    sizes = sorted({k[1] for k in runs if k[2] == 100 and k[3] == 1 and k[4] == 1})
    for n in sizes:
        for prog in ("tolvan", "ngspice"):
            b = runs.get((prog, n, 100, 1, 1))
            if b is None:
                continue
            if failed(b):
                msg = b.get("error_message", "failed").replace("|", "/")
                rows.append(f"| {prog} | {n:,} | not run: {msg} | | | | | | |")
                continue
            speed = b.get("inst_points_per_s")
            peak = b.get("peak_B_per_inst")
            ratio = b.get("ac_ratio_ngspice_over_tolvan")
            targets = []
            if prog == "tolvan" and n == TARGET_N:
                targets.append(f"≥ 5e6 inst·points/s: {met(speed >= TARGET_RATE)}")
                targets.append(f"≤ {TARGET_PEAK} B/inst: {met(peak <= TARGET_PEAK)}")
            if ratio is not None:
                targets.append(f"AC ratio ≥ {TARGET_AC_RATIO:g}: {met(ratio >= TARGET_AC_RATIO)}")
            rows.append(
                f"| {prog} | {n:,} | {num(b.get('wall_s'))} | {num(b.get('cpu_s'))} "
                f"| {rate(speed)} | {num(peak)} | {num(b.get('ac_ns_per_inst_point'))} "
                f"| {num(ratio)} | {'; '.join(targets) or '-'} |"
            )
    return rows


def threads_table(runs):
    rows = []
    rows.append(
        "| case | N | -j | wall s | CPU s | inst·points/s | peak B/inst | AC ns/inst·point "
        "| speed-up over -j 1 | target |"
    )
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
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
                rows.append(f"| {label} | {n:,} | {j} | not run: {msg} | | | | | | |")
                continue
            speedup = b.get("speedup_vs_j1")
            if speedup is None and j != 1 and one is not None and not failed(one):
                speedup = one["wall_s"] / b["wall_s"]
            target = "-"
            if j != 1 and speedup is not None:
                on = "" if j == TARGET_JOBS else f" (target set for -j {TARGET_JOBS})"
                target = f"≥ {TARGET_SPEEDUP:g}×: {met(speedup >= TARGET_SPEEDUP)}{on}"
            rows.append(
                f"| {label} | {n:,} | {j} | {num(b.get('wall_s'))} | {num(b.get('cpu_s'))} "
                f"| {rate(b.get('inst_points_per_s'))} | {num(b.get('peak_B_per_inst'))} "
                f"| {num(b.get('ac_ns_per_inst_point'))} | {num(speedup)} | {target} |"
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


def section(context, runs, command):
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
        "One core (tolvan `-j 1`, ngspice is single-threaded), .op and a 100-point .ac:",
        "",
        *one_core_table(runs),
        "",
        "Threads (tolvan `-j 1` against `-j J`):",
        "",
        *threads_table(runs),
        END,
    ]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: process_table.py JSON DOC COMMAND")
    json_path, doc, command = sys.argv[1:]
    context, runs = parse(json_path)
    if not runs:
        sys.exit(f"process_table: no bench_process results in {json_path}")
    new = section(context, runs, command)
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
