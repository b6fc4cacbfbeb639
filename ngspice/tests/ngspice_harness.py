"""Runs netlists through ngspice with the korvel code model, and through
tolvan, for the code model's tests: each run in a scratch folder of its
own, ngspice's results read from wrdata files, tolvan's from its CSV."""

import argparse
import csv
import os
import pathlib
import shutil
import subprocess
import sys


def arguments():
    p = argparse.ArgumentParser()
    p.add_argument("--ngspice", default="ngspice")
    p.add_argument("--codemodel")
    p.add_argument("--tolvan")
    p.add_argument("--library", action="append", default=[],
                   help="a module folder for KORVEL_LIBRARY_PATH")
    p.add_argument("--scratch", required=True)
    p.add_argument("--valgrind")
    p.add_argument("--install", nargs=2, metavar=("CMAKE", "BUILD_DIR"))
    return p.parse_args()


class Run:
    def __init__(self, output, returncode, data):
        self.output = output
        self.returncode = returncode
        self.data = data  # file stem -> (header, rows of floats)

    def column(self, stem, name):
        header, rows = self.data[stem]
        i = header.index(name)
        return [r[i] for r in rows]


class Harness:
    def __init__(self, args):
        self.args = args
        self.failures = 0
        self.passed = 0
        self.scratch = pathlib.Path(args.scratch)
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir(parents=True)

    def folder(self, name):
        d = self.scratch / name
        d.mkdir(parents=True, exist_ok=True)
        return d

    def ngspice(self, name, netlist, analyses, env=None, valgrind=False):
        """Runs `netlist` (no .control, no .end) with `analyses`, a list of
        (stem, command, vectors): each command's vectors go to STEM.txt."""
        d = self.folder(name)
        # codemodel in .spiceinit keeps the path's case (pre_codemodel in a
        # netlist would lower-case it).
        (d / ".spiceinit").write_text("codemodel " + str(pathlib.Path(self.args.codemodel).resolve()) + "\n")
        control = ["set wr_singlescale", "set wr_vecnames", "set numdgt=17"]
        for stem, command, vectors in analyses:
            control.append(command)
            if vectors:
                control.append("wrdata %s.txt %s" % (stem, " ".join(vectors)))
        control.append("quit")
        text = netlist.rstrip("\n") + "\n.control\n" + "\n".join(control) + "\n.endc\n.end\n"
        (d / "netlist.cir").write_text(text)
        environment = dict(os.environ)
        environment.pop("KORVEL_LIBRARY_PATH", None)
        if self.args.library:
            environment["KORVEL_LIBRARY_PATH"] = ":".join(str(pathlib.Path(p).resolve()) for p in self.args.library)
        environment["HOME"] = str(d)  # no user .spiceinit
        environment.update(env or {})
        command = [self.args.ngspice, "-b", "netlist.cir"]
        if valgrind:
            # Memory errors set the exit status; leaks are read from the
            # report (ngspice leaks on its own paths of failure).
            command = [self.args.valgrind, "-q", "--error-exitcode=99", "--leak-check=full",
                       "--show-leak-kinds=definite", "--errors-for-leak-kinds=none",
                       "--num-callers=40"] + command
        p = subprocess.run(command, cwd=d, env=environment, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=600,
                           stdin=subprocess.DEVNULL)
        (d / "output.txt").write_text(p.stdout)
        data = {}
        for stem, _, vectors in analyses:
            f = d / (stem + ".txt")
            if not vectors:
                continue
            if f.exists():
                lines = f.read_text().split("\n")
                header = lines[0].split()
                rows = [[float(v) for v in line.split()] for line in lines[1:] if line.strip()]
                data[stem] = (header, rows)
        return Run(p.stdout, p.returncode, data)

    def tolvan(self, name, netlist, extra=()):
        d = self.folder(name + "-tolvan")
        (d / "netlist.cir").write_text(netlist)
        p = subprocess.run([self.args.tolvan, "netlist.cir", "--csv", "csv", "-q"] + list(extra),
                           cwd=d, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=600, stdin=subprocess.DEVNULL)
        if p.returncode != 0:
            raise RuntimeError("tolvan failed on %s:\n%s" % (name, p.stdout))
        out = {}
        for f in (d / "csv").glob("*.csv"):
            with open(f) as handle:
                rows = list(csv.reader(handle))
            if f.stem == "tran" and rows:
                # Where a held output jumps, tolvan keeps the row just before
                # the time too; ngspice's point at that time is the one after.
                last = {}
                for r in rows[1:]:
                    last[r[0]] = r
                rows = [rows[0]] + list(last.values())
            out[f.stem] = rows
        return out

    def check(self, label, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok: %s %s" % (label, detail if len(detail) < 200 else ""))
        else:
            self.failures += 1
            print("FAIL: %s %s" % (label, detail))
        return ok

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failures))
        sys.exit(1 if self.failures else 0)


def leaks_of(output, objects):
    """valgrind's definite-leak records with a frame in one of `objects`."""
    records, current = [], None
    for line in output.splitlines():
        body = line.split("== ", 1)[1] if line.startswith("==") and "== " in line else None
        if body is None:
            continue
        if "definitely lost" in body:
            current = [body]
            records.append(current)
        elif current is not None and body.strip():
            current.append(body)
        else:
            current = None
    return [r for r in records if any(o in frame for frame in r for o in objects)]


def close(a, b, tolerance):
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def worst(pairs):
    """The largest error of (got, expected) pairs, relative above 1."""
    return max((abs(a - b) / max(1.0, abs(b)) for a, b in pairs), default=0.0)
