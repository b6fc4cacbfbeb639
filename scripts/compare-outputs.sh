#!/usr/bin/env python3
# Replays a corpus of tolvan invocations (scripts/capture-corpus.sh) with two
# builds and compares, byte for byte, everything they print and write.
#
# Usage: scripts/compare-outputs.sh [-P JOBS] [--only REGEX] [--keep]
#            OLD_TOLVAN NEW_TOLVAN CORPUS_DIR
#
# Runs as root (device nodes, tmpfs mounts). Each binary runs with the
# KORVEL.so and KORVEL.json beside it, copied with it into the replay
# folder's bin/. Every case runs in each mode below, once
# per binary, in a fresh replay folder at the same absolute path for both:
# the case's files, the corpus's source netlists and test modules, private
# /dev/null, /dev/zero and /dev/full nodes, a tmpfs where the case had one,
# its standard streams as recorded (a file, a pipe, a device, a folder or
# closed; a pipe read by `head -N` is read as head read it). Compared: the
# exit status, stdout, stderr and every file under the replay folder
# afterwards (kind, permissions, bytes or link target). Masked, and nothing
# else: the Date line of each rawfile plot (the clock time of the run), and
# under mpirun the launcher's own notice of a non-zero exit (blocks between
# dashed lines, which name its job id).
#
# Modes: recorded (the arguments as captured); j1 and j4 (-j 1, -j 4); trace
# (--trace --check-jacobian); files (--raw FILE --raw-format ascii --csv
# DIR); mpi (under mpirun -np 3, for the cases whose netlist has .step or
# .mc); and for the source netlists also quiet (-q), stdin (the netlist read
# from `-`), plot (--plot DIR, with gnuplot when it is installed), badjac
# (the test module with a wrong Jacobian through --library) and badjac-check
# (the same with --check-jacobian). A mode's value replaces the value the
# case gives the same option (tolvan refuses an option given twice), and a
# flag the case has is not repeated.
#
# Prints a line per difference with the first lines of its diff, then a
# summary; keeps the differing outputs in the work folder; exits 1 on any
# difference, failure of the harness or run that did not end, 0 otherwise.
import argparse
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

PLACEHOLDER = "@REPLAY@"
BINARY_FILES = ("tolvan", "KORVEL.so", "KORVEL.json")
DEVICES = {"null": (1, 3), "zero": (1, 5), "full": (1, 7)}
TIMEOUT = 300  # seconds for one run; a run that takes longer fails the comparison
MPIRUN_NOTICE = re.compile(rb"(?m)^-{20,}\n(?:.*\n)*?-{20,}\n")
# One plot's date in a rawfile header, as the host writes it.
RAW_DATE = re.compile(
    rb"(?m)^Date: (?:[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d  -?\d+)?$")
DIFF_LINES = 12  # of each difference, in the report


def modes_of(case, have_mpirun, have_gnuplot):
    modes = [("recorded", []), ("j1", ["-j", "1"]), ("j4", ["-j", "4"]),
             ("trace", ["--trace", "--check-jacobian"]),
             ("files", ["--raw", PLACEHOLDER + "/extra/run.raw", "--raw-format", "ascii",
                        "--csv", PLACEHOLDER + "/extra/csv"])]
    standard = all(s["kind"] in ("file", "pipe") and not s.get("readers")
                   for s in case["streams"])
    if case.get("stepped") and have_mpirun and standard:
        modes.append(("mpi", []))
    if case.get("source_netlist"):
        bad = PLACEHOLDER + "/build/tests/bad_jacobian/KORVEL.so"
        modes += [("quiet", ["-q"]), ("stdin", []),
                  ("badjac", ["--library", bad]),
                  ("badjac-check", ["--library", bad, "--check-jacobian"])]
        if have_gnuplot:
            modes.append(("plot", ["--plot", PLACEHOLDER + "/extra/plot"]))
    return modes


class Replay:
    """One case in one mode, in one job folder: runs a binary, returns what
    it printed and left behind."""

    def __init__(self, corpus, case, mode, extra, job, stage, mpirun):
        self.corpus, self.case, self.mode, self.extra = corpus, case, mode, extra
        self.job, self.stage, self.mpirun = job, stage, mpirun
        self.root = os.path.join(job, "r")
        self.mounted = []

    def sub(self, text):
        return text.replace(PLACEHOLDER, self.root)

    def materialize(self, side):
        root = self.root
        os.makedirs(root)
        os.makedirs(os.path.join(root, "bin"))
        for name in BINARY_FILES:
            source, target = os.path.join(self.stage, side, name), os.path.join(root, "bin", name)
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        shutil.copytree(os.path.join(self.corpus, "shared", "src"), os.path.join(root, "src"))
        shutil.copytree(os.path.join(self.corpus, "shared", "build"),
                        os.path.join(root, "build"))
        for sub in ("tmp", "dev"):
            os.makedirs(os.path.join(root, sub))
        for name, (major, minor) in DEVICES.items():
            os.mknod(os.path.join(root, "dev", name), 0o666 | stat.S_IFCHR,
                     os.makedev(major, minor))
        case_dir = os.path.join(self.corpus, "cases", self.case["id"])
        for tree in self.case["trees"]:
            target = os.path.join(root, tree["label"])
            source = os.path.join(case_dir, "tree", tree["label"])
            if os.path.isdir(source):
                shutil.copytree(source, target)
            else:
                os.makedirs(target)
            for rel in tree["rewritten"]:
                path = os.path.join(target, rel)
                mode = stat.S_IMODE(os.stat(path).st_mode)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(data.replace(PLACEHOLDER.encode(), root.encode()))
                os.chmod(path, mode)
            for rel, link in tree["symlinks"]:
                os.symlink(self.sub(link), os.path.join(target, rel))
            for rel, mode in tree["fifos"]:
                os.mkfifo(os.path.join(target, rel), mode)
            for mount in tree["mounts"]:
                if mount["fstype"] != "tmpfs":
                    continue
                point = os.path.join(target, mount["path"])
                aside = point + ".before-mount"
                os.rename(point, aside)
                os.makedirs(point)
                size = [o for o in mount["options"].split(",") if o.startswith("size=")]
                subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(size) or "size=1m",
                                "tmpfs", point], check=True, capture_output=True)
                self.mounted.append(point)
                for name in os.listdir(aside):
                    shutil.move(os.path.join(aside, name), os.path.join(point, name))
                os.rmdir(aside)

    def teardown(self):
        for point in reversed(self.mounted):
            if subprocess.run(["umount", point], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", point], capture_output=True)
        self.mounted = []
        if os.path.lexists(self.root):
            shutil.rmtree(self.root)

    def command(self):
        args = [self.sub(a) for a in self.case["args"]]
        if self.mode == "stdin":
            args = ["-"] + args[1:]
        args = with_options(args, [self.sub(a) for a in self.extra])
        tolvan = os.path.join(self.root, "bin", "tolvan")
        if self.mode == "mpi":
            return [self.mpirun, "-np", "3", "--oversubscribe", "--allow-run-as-root",
                    tolvan] + args
        return [tolvan] + args

    def run(self):
        job, case = self.job, self.case
        env = {k: self.sub(v) for k, v in case["env"].items()}
        for name in ("t", "h"):
            os.makedirs(os.path.join(job, name), exist_ok=True)
        # Outside the compared folder: the launcher's session files go there.
        env["TMPDIR"], env["HOME"] = os.path.join(job, "t"), os.path.join(job, "h")
        streams = case["streams"]
        closing, opened = [], []
        stdin_data, stdin_arg = None, None
        stdin_file = os.path.join(self.corpus, "cases", case["id"], "stdin")
        if self.mode == "stdin":
            with open(os.path.join(self.sub(case["cwd"]), case["args"][0]), "rb") as f:
                stdin_data = f.read()
            stdin_arg = subprocess.PIPE
        elif streams[0]["kind"] == "closed":
            closing.append("<&-")
        elif case.get("stdin") and streams[0]["kind"] == "pipe":
            with open(stdin_file, "rb") as f:
                stdin_data = f.read()
            stdin_arg = subprocess.PIPE
        elif case.get("stdin"):
            stdin_arg = open(stdin_file, "rb")
        elif streams[0]["kind"] == "chardev":
            stdin_arg = open(self.device(streams[0]), "rb")
        elif streams[0]["kind"] == "dir":
            os.makedirs(os.path.join(job, "folder"), exist_ok=True)
            stdin_arg = os.open(os.path.join(job, "folder"), os.O_RDONLY | os.O_DIRECTORY)
        else:
            stdin_arg = open(os.path.join(job, "empty"), "wb+")
        if stdin_arg is not None and stdin_arg != subprocess.PIPE:
            opened.append(Descriptor(stdin_arg) if isinstance(stdin_arg, int) else stdin_arg)
        outputs = {}
        for fd, state in ((1, streams[1]), (2, streams[2])):
            kind = state["kind"]
            if kind == "closed":
                closing.append("%d>&-" % fd)
                outputs[fd] = None
            elif kind == "chardev" and self.device(state):
                outputs[fd] = open(self.device(state), "wb")
                opened.append(outputs[fd])
            elif kind == "pipe":
                outputs[fd] = subprocess.PIPE
            else:
                outputs[fd] = open(os.path.join(job, "fd%d" % fd), "wb+")
                opened.append(outputs[fd])
        # A descriptor the shell below closes still needs a placeholder: the
        # private null device, never the system's.
        null = os.path.join(self.root, "dev", "null")
        if stdin_arg is None:
            stdin_arg = open(null, "rb")
            opened.append(stdin_arg)
        for fd in (1, 2):
            if outputs[fd] is None:
                outputs[fd] = open(null, "wb")
                opened.append(outputs[fd])
        command = self.command()
        if closing:  # a shell closes them, then execs the binary
            command = ["/bin/sh", "-c", "exec %s \"$@\"" % " ".join(closing), "sh"] + command
        started = time.time()
        try:
            proc = subprocess.Popen(
                command, cwd=self.sub(case["cwd"]), env=env, start_new_session=True,
                stdin=stdin_arg, stdout=outputs[1], stderr=outputs[2])
        except BaseException:
            for handle in opened:
                handle.close()
            raise
        captured, threads = {1: b"", 2: b""}, []
        if stdin_data is not None:
            def feed():
                try:
                    proc.stdin.write(stdin_data)
                    proc.stdin.close()
                except OSError:
                    pass
            threads.append(threading.Thread(target=feed))
        for fd, pipe in ((1, proc.stdout), (2, proc.stderr)):
            if pipe is None:
                continue
            lines = head_lines(streams[fd])

            def drain(fd=fd, pipe=pipe, lines=lines):
                if lines is None:
                    captured[fd] = pipe.read()
                else:  # as `head -N` read it: N lines, then the pipe closes
                    captured[fd] = b"".join(pipe.readline() for _ in range(lines))
                pipe.close()
            threads.append(threading.Thread(target=drain))
        for thread in threads:
            thread.start()
        try:
            status = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            status = "timeout after %d s" % TIMEOUT
        try:  # what the binary left running (a gnuplot) goes too
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        for thread in threads:
            thread.join()
        elapsed = time.time() - started
        for fd in (1, 2):
            handle = outputs[fd]
            if handle is not None and handle != subprocess.PIPE and \
                    handle.name.startswith(job + "/fd"):
                handle.seek(0)
                captured[fd] = handle.read()
        for handle in opened:
            handle.close()
        if self.mode == "mpi":
            captured[2] = MPIRUN_NOTICE.sub(b"", captured[2])
        if isinstance(status, int) and status < 0:
            status = "killed by signal %d" % -status
        return {"status": status, "stdout": captured[1], "stderr": captured[2],
                "files": snapshot(self.root), "seconds": elapsed}

    def device(self, state):
        for name, rdev in DEVICES.items():
            if list(rdev) == list(state.get("rdev", [])):
                return os.path.join(self.root, "dev", name)
        return None


# Options of tolvan that take a value, by their spellings; --library may be
# repeated, the others may not.
VALUED = [("-j", "--jobs"), ("-r", "--raw"), ("--raw-format",), ("--csv",), ("--plot",),
          ("--library",)]
FLAGS = [("--trace",), ("--check-jacobian",), ("-q", "--quiet")]


def with_options(args, extra):
    """args with a mode's options: a value replaces the one the case gives to
    the same option (a second one would only be refused), a flag already
    there is not repeated, anything else is appended."""
    args, i = list(args), 0
    while i < len(extra):
        option = extra[i]
        names = next((n for n in VALUED if option in n), None)
        if names is not None:
            value = extra[i + 1]
            i += 2
            found = [k for k, a in enumerate(args[:-1]) if a in names
                     and not args[k + 1].startswith("-")]
            if found and names != ("--library",):
                args[found[0] + 1] = value
            else:
                args += [option, value]
            continue
        i += 1
        names = next((n for n in FLAGS if option in n), (option,))
        if not any(a in names for a in args):
            args.append(option)
    return args


class Descriptor:
    """A bare descriptor (a folder as standard input) closed with the files."""

    def __init__(self, fd):
        self.fd, self.name = fd, ""

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def head_lines(state):
    # `head -N`, `head -n N`, `head -nN` or `head` (10 lines) as the reader.
    for reader in state.get("readers", []):
        if not reader or os.path.basename(reader[0]) != "head":
            continue
        rest = " ".join(reader[1:])
        match = re.fullmatch(r"(?:-n ?|-)?(\d+)", rest) if rest else None
        if not rest:
            return 10
        if match:
            return int(match.group(1))
    return None


def snapshot(root):
    """Every entry below root: kind, permissions and bytes (rawfile dates
    masked) or link target. The binaries under test are named, not read."""
    entries = {}
    for base, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("symlink", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir", mode)
            elif stat.S_ISREG(st.st_mode):
                if rel in ["bin/" + b for b in BINARY_FILES]:
                    entries[rel] = ("binary under test",)
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                if data.startswith(b"Title: "):
                    data = RAW_DATE.sub(b"Date: (masked)", data)
                entries[rel] = ("file", mode, data)
            elif stat.S_ISCHR(st.st_mode):
                entries[rel] = ("char device", os.major(st.st_rdev), os.minor(st.st_rdev))
            elif stat.S_ISFIFO(st.st_mode):
                entries[rel] = ("fifo", mode)
            else:
                entries[rel] = ("other", st.st_mode)
    return entries


def text_diff(old, new, label):
    """The first lines of a unified diff of the region where the two differ
    (difflib on whole multi-megabyte files would take minutes)."""
    if b"\0" in old or b"\0" in new:
        at = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
        return ["%s: binary contents differ (%d and %d bytes), first at byte %d: old %r, new %r"
                % (label, len(old), len(new), at, old[max(0, at - 16):at + 16],
                   new[max(0, at - 16):at + 16])]
    a = old.decode("utf-8", "replace").splitlines()
    b = new.decode("utf-8", "replace").splitlines()
    first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    tail = 0
    while tail < min(len(a), len(b)) - first and a[-1 - tail] == b[-1 - tail]:
        tail += 1
    window = 2 * DIFF_LINES
    lines = list(difflib.unified_diff(a[first:len(a) - tail][:window],
                                      b[first:len(b) - tail][:window],
                                      "old " + label, "new " + label, lineterm="", n=0))
    if not lines:
        return ["%s: differs only in line endings or a final newline" % label]
    lines[2:] = [line for line in lines[2:] if not line.startswith("@@")]
    changed = max(len(a), len(b)) - tail - first
    lines.insert(2, "@@ from line %d, %d line(s) differ @@" % (first + 1, changed))
    return lines


def compare(old, new):
    diffs = []
    if old["status"] != new["status"]:
        diffs.append("exit status: old %s, new %s" % (old["status"], new["status"]))
    for stream in ("stdout", "stderr"):
        if old[stream] != new[stream]:
            diffs += text_diff(old[stream], new[stream], stream)
    for rel in sorted(set(old["files"]) | set(new["files"])):
        a, b = old["files"].get(rel), new["files"].get(rel)
        if a == b:
            continue
        if a is None or b is None:
            diffs.append("%s: %s" % (rel, "only the new run left it" if a is None
                                     else "only the old run left it"))
        elif a[0] != b[0] or a[:2] != b[:2]:
            diffs.append("%s: old %s, new %s" % (rel, describe(a), describe(b)))
        else:
            diffs += text_diff(a[2], b[2], rel)
    return diffs


def describe(entry):
    if entry[0] in ("file", "dir", "fifo"):
        return "%s %o" % (entry[0], entry[1])
    return " ".join(str(e) for e in entry)


def run_job(number, corpus, case, mode, extra, work, stage, mpirun):
    job = os.path.join(work, "j%d" % number)
    os.makedirs(job)
    results = {}
    for side in ("old", "new"):
        replay = Replay(corpus, case, mode, extra, job, stage, mpirun)
        try:
            replay.materialize(side)
            results[side] = replay.run()
        finally:
            replay.teardown()
    diffs = compare(results["old"], results["new"])
    shutil.rmtree(job, ignore_errors=True)
    if diffs:  # what each printed and the files that differ, for a closer look
        kept = os.path.join(work, "differences", "%s.%s" % (case["id"], mode))
        for side, result in results.items():
            folder = os.path.join(kept, side)
            os.makedirs(folder)
            for stream in ("stdout", "stderr"):
                with open(os.path.join(folder, stream), "wb") as f:
                    f.write(result[stream])
            with open(os.path.join(folder, "status"), "w") as f:
                f.write("%s\n" % result["status"])
            other = results["new" if side == "old" else "old"]["files"]
            for rel, entry in result["files"].items():
                if entry[0] == "file" and other.get(rel) != entry:
                    path = os.path.join(folder, "files", rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(entry[2])
    return diffs, results


def sleeps(corpus, case):
    top = os.path.join(corpus, "cases", case["id"], "tree")
    for base, _, files in os.walk(top):
        for name in files:
            path = os.path.join(base, name)
            if os.path.getsize(path) < 65536:
                with open(path, "rb") as f:
                    if re.search(rb"\bsleep \d", f.read()):
                        return True
    return False


def stage_binary(path, target):
    folder = os.path.dirname(os.path.realpath(path))
    os.makedirs(target)
    shutil.copy2(os.path.realpath(path), os.path.join(target, "tolvan"))
    for name in BINARY_FILES[1:]:
        if not os.path.exists(os.path.join(folder, name)):
            sys.exit("compare-outputs: %s: no %s beside it" % (path, name))
        shutil.copy2(os.path.join(folder, name), os.path.join(target, name))


def main():
    parser = argparse.ArgumentParser(
        description="Replays a tolvan corpus with two builds and compares their outputs.")
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("corpus")
    parser.add_argument("-P", "--parallel", type=int, default=os.cpu_count() or 4,
                        help="jobs at once (default: one per core)")
    parser.add_argument("--only", help="cases whose id matches this regular expression")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder even without differences")
    options = parser.parse_args()
    corpus = os.path.abspath(options.corpus)
    with open(os.path.join(corpus, "corpus.json")) as f:
        index = json.load(f)
    cases = []
    for case_id in index["cases"]:
        if options.only and not re.search(options.only, case_id):
            continue
        with open(os.path.join(corpus, "cases", case_id, "case.json")) as f:
            cases.append(json.load(f))
    mpirun = shutil.which("mpirun")
    gnuplot = shutil.which("gnuplot") is not None
    # Short: Open MPI's session folder under TMPDIR must fit a socket's path.
    work = tempfile.mkdtemp(prefix="kcmp.", dir="/tmp")
    try:  # the replay folders hold private device nodes
        os.mknod(os.path.join(work, "probe"), 0o600 | stat.S_IFCHR, os.makedev(*DEVICES["null"]))
        os.unlink(os.path.join(work, "probe"))
    except OSError as error:
        shutil.rmtree(work)
        sys.exit("compare-outputs: cannot make device nodes (%s): run as root" % error)
    open(os.path.join(work, "README"), "w").write("scripts/compare-outputs.sh work folder\n")
    for side, path in (("old", options.old), ("new", options.new)):
        stage_binary(path, os.path.join(work, "stage", side))
    jobs = [(case, mode, extra) for case in cases
            for mode, extra in modes_of(case, mpirun is not None, gnuplot)]
    # The slowest first: gnuplot drawing a sweep, cases with a program that
    # sleeps (a fake gnuplot), runs under mpirun, traces.
    sleepy = {case["id"] for case in cases if sleeps(corpus, case)}
    jobs.sort(key=lambda job: (not (job[1] == "plot" and job[0].get("stepped")),
                               job[0]["id"] not in sleepy, job[1] != "mpi", job[1] != "trace"))
    started = time.time()
    differences, errors, timeouts, per_mode, timings, statuses = [], [], 0, {}, [], {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.parallel) as pool:
        futures = {pool.submit(run_job, n, corpus, case, mode, extra, work,
                               os.path.join(work, "stage"), mpirun): (case["id"], mode)
                   for n, (case, mode, extra) in enumerate(jobs)}
        for future in concurrent.futures.as_completed(futures):
            case_id, mode = futures[future]
            per_mode[mode] = per_mode.get(mode, 0) + 1
            try:
                diffs, results = future.result()
            except Exception as error:  # the harness failed, not the binaries
                errors.append((case_id, mode, repr(error)))
                continue
            if any(isinstance(r["status"], str) and r["status"].startswith("timeout")
                   for r in results.values()):
                timeouts += 1  # an incomplete comparison, whatever it found
                errors.append((case_id, mode, "a run did not end within %d s" % TIMEOUT))
            timings.append((sum(r["seconds"] for r in results.values()), case_id, mode))
            statuses[results["old"]["status"]] = statuses.get(results["old"]["status"], 0) + 1
            if diffs:
                differences.append((case_id, mode, diffs))
    elapsed = time.time() - started
    slowest = sorted(timings, key=lambda t: -t[0])[:8]
    for case_id, mode, diffs in sorted(differences):
        print("DIFFERENT %s [%s]" % (case_id, mode))
        for line in diffs[:DIFF_LINES]:
            print("    " + line)
        if len(diffs) > DIFF_LINES:
            print("    ... %d more lines" % (len(diffs) - DIFF_LINES))
    for case_id, mode, error in sorted(errors):
        print("HARNESS ERROR %s [%s]: %s" % (case_id, mode, error))
    print("compare-outputs: %d cases, %d case-mode comparisons (%s) in %.0f s: "
          "%d different, %d harness errors, %d with a timeout"
          % (len(cases), len(jobs), ", ".join("%s %d" % kv for kv in sorted(per_mode.items())),
             elapsed, len(differences), len(errors), timeouts))
    print("compare-outputs: exit statuses of the old binary's runs: " + ", ".join(
        "%s: %d" % (k, v) for k, v in sorted(statuses.items(), key=lambda kv: str(kv[0]))))
    print("compare-outputs: slowest: " + ", ".join("%s [%s] %.1f s" % (c, m, t)
                                                   for t, c, m in slowest))
    if not gnuplot:
        print("compare-outputs: gnuplot is not installed: no plot mode")
    if mpirun is None:
        print("compare-outputs: mpirun is not installed: no mpi mode")
    if differences:
        print("compare-outputs: the outputs that differ are in %s/differences" % work)
    if options.keep or differences:
        shutil.rmtree(os.path.join(work, "stage"), ignore_errors=True)
        print("compare-outputs: work folder kept: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if differences or errors else 0


if __name__ == "__main__":
    sys.exit(main())
