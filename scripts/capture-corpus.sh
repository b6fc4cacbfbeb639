#!/usr/bin/env python3
# Captures a corpus of real tolvan invocations for scripts/compare-outputs.sh.
#
# Usage: scripts/capture-corpus.sh BUILD_DIR CORPUS_DIR
#
# BUILD_DIR is a configured and built tree (e.g. build/default). For the
# length of one run of its tolvan_cli_tests, its host/tolvan is replaced by a
# recording wrapper (the real binary beside it as tolvan.real, so that the
# KORVEL.so beside it is still found). Each call records its arguments, its
# working directory, the environment variables tolvan reads, its standard
# streams (a netlist read from `-` is saved) and copies of the folders it
# works in; then the wrapper execs the real binary. The real binary is put
# back afterwards, also when the capture is interrupted. Every netlist of
# the source tree's examples/ and tests/host/netlists/ is added as a case of
# its own.
#
# Paths are stored relative to a replay folder, written @REPLAY@: a test's
# scratch folder becomes @REPLAY@/<its name>, the build's host folder
# @REPLAY@/bin (where the binary under test goes), the rest of the build
# @REPLAY@/build (its test modules are copied once into the corpus), the
# source tree @REPLAY@/src, the test temporary folder @REPLAY@/tmp, and
# /dev/null, /dev/zero, /dev/full private device nodes in @REPLAY@/dev. The
# same rewriting is applied to the text files that the tests wrote (netlists
# naming modules, scripts of fake gnuplots).
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

PLACEHOLDER = "@REPLAY@"
MAX_FILE = 16 << 20  # larger files of a working folder are left out
# Environment variables kept for the replay: what tolvan, gnuplot and the C
# library read. Nothing else of the capturing session is stored.
ENV_KEYS = ["PATH", "KORVEL_LIBRARY_PATH", "LANG", "LANGUAGE", "TZ"]
ENV_PREFIXES = ["LC_"]
DEVICES = {"/dev/null": (1, 3), "/dev/zero": (1, 5), "/dev/full": (1, 7)}

# The wrapper that stands in for tolvan during the capture. A shell front
# moves the standard streams to descriptors 7 to 9, noting which were open
# (python, the recorder, refuses some standard inputs, such as a folder);
# the recorder records the call, puts the streams back and execs the real
# binary, all in one process. Neither writes to the standard streams (the
# tests check them): the recorder's failures go to CALLS/wrapper.log, and
# the real binary runs whatever happened.
FRONT = r"""#!/bin/sh
# Records this call of tolvan for the output corpus, then execs the real binary.
open=x
if [ -e /proc/$$/fd/0 ]; then exec 7<&0; open="${open}0"; fi
if [ -e /proc/$$/fd/1 ]; then exec 8>&1; open="${open}1"; fi
if [ -e /proc/$$/fd/2 ]; then exec 9>&2; open="${open}2"; fi
exec '@PYTHON@' -ES '@RECORDER@' '@CONFIG@' "$open" "$@" <'@EMPTY@' >>'@LOG@' 2>&1
"""

RECORDER = r'''# Records one call of tolvan (see scripts/capture-corpus.sh), then execs the
# real binary.
import json
import os
import re
import stat
import sys
import time
import traceback

with open(sys.argv[1]) as config_file:
    CONFIG = json.load(config_file)
OPEN = sys.argv[2][1:]  # which standard streams the front found open
SAVED = {0: 7, 1: 8, 2: 9}  # where it moved them
# The environment as the caller gave it: python may have added to os.environ
# (LC_CTYPE, when it coerces the C locale), /proc keeps what exec received.
with open("/proc/self/environ", "rb") as environ:
    ORIGINAL_ENV = dict(item.split(b"=", 1) for item in environ.read().split(b"\0")
                        if b"=" in item)
ORIGINAL_ENV = {k.decode("utf-8", "surrogateescape"): v.decode("utf-8", "surrogateescape")
                for k, v in ORIGINAL_ENV.items()}


def fd_state(std):
    if str(std) not in OPEN:
        return {"kind": "closed"}
    fd = SAVED[std]
    st = os.fstat(fd)
    try:
        path = os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        path = None
    mode = st.st_mode
    if stat.S_ISREG(mode):
        return {"kind": "file", "path": path}
    if stat.S_ISFIFO(mode):
        return {"kind": "pipe", "inode": st.st_ino}
    if stat.S_ISCHR(mode):
        return {"kind": "chardev", "rdev": [os.major(st.st_rdev), os.minor(st.st_rdev)],
                "path": path}
    if stat.S_ISDIR(mode):
        return {"kind": "dir", "path": path}
    return {"kind": "other", "path": path}


def pipe_readers(inode):
    # The command lines of the other processes that read this pipe (a
    # `| head -1` after tolvan), so that the replay can read as they did.
    target, readers = "pipe:[%d]" % inode, []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) != target:
                    continue
                with open("/proc/%s/fdinfo/%s" % (pid, fd)) as info:
                    flags = [int(line.split()[1], 8) for line in info if line.startswith("flags:")]
                if flags and flags[0] & 3 == os.O_RDONLY:
                    with open("/proc/%s/cmdline" % pid, "rb") as cmd:
                        readers.append([a.decode("utf-8", "replace")
                                        for a in cmd.read().split(b"\0") if a])
                break
        except OSError:
            continue
    return readers


def mounts_below(root):
    found = []
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            point = fields[4].replace("\\040", " ")
            if point.startswith(root + "/"):
                dash = fields.index("-")
                found.append({"path": os.path.relpath(point, root), "fstype": fields[dash + 1],
                              "options": fields[dash + 3]})
    return found


def copy_tree(source, target, notes, rel=""):
    # Regular files (up to a size), folders, symbolic links and FIFOs; other
    # kinds and huge files are noted, not copied.
    os.makedirs(target, exist_ok=True)
    try:
        entries = sorted(os.scandir(source), key=lambda e: e.name)
    except OSError as error:
        notes["skipped"].append([rel or ".", "unreadable: %s" % error])
        return
    for entry in entries:
        name = os.path.join(rel, entry.name) if rel else entry.name
        try:
            st = entry.stat(follow_symlinks=False)
            if stat.S_ISLNK(st.st_mode):
                notes["symlinks"].append([name, os.readlink(entry.path)])
            elif stat.S_ISDIR(st.st_mode):
                copy_tree(entry.path, os.path.join(target, entry.name), notes, name)
            elif stat.S_ISREG(st.st_mode):
                if st.st_size > CONFIG["max_file"]:
                    notes["skipped"].append([name, "%d bytes" % st.st_size])
                    continue
                with open(entry.path, "rb") as src:
                    data = src.read()
                out = os.path.join(target, entry.name)
                with open(out, "wb") as dst:
                    dst.write(data)
                os.chmod(out, stat.S_IMODE(st.st_mode))
            elif stat.S_ISFIFO(st.st_mode):
                notes["fifos"].append([name, stat.S_IMODE(st.st_mode)])
            else:
                notes["skipped"].append([name, "mode %o" % st.st_mode])
        except FileNotFoundError:
            notes["skipped"].append([name, "vanished while copied"])


def under(path, root):
    return path == root or path.startswith(root + "/")


def record(args, streams, replacement_stdin):
    folder = os.path.join(CONFIG["calls"], "%d-%d" % (time.time_ns(), os.getpid()))
    os.makedirs(folder)
    try:
        cwd = os.getcwd()
    except OSError:
        cwd = None
    env = {k: v for k, v in ORIGINAL_ENV.items()
           if k in CONFIG["env_keys"] or any(k.startswith(p) for p in CONFIG["env_prefixes"])}
    for state in streams[1:]:
        if state["kind"] == "pipe":
            state["readers"] = pipe_readers(state["inode"])
    meta = {"args": args, "cwd": cwd, "env": env, "streams": streams,
            "time_ns": time.time_ns(), "roots": []}
    if "-" in args and streams[0]["kind"] in ("file", "pipe"):
        fd = SAVED[0]
        if streams[0]["kind"] == "file":
            offset = os.lseek(fd, 0, os.SEEK_CUR)
        data = b""
        while len(data) <= CONFIG["max_stdin"]:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            data += chunk
        with open(os.path.join(folder, "stdin"), "wb") as out:
            out.write(data)
        meta["stdin"] = "stdin"
        if streams[0]["kind"] == "file":
            os.lseek(fd, offset, os.SEEK_SET)
        else:
            # The pipe is drained: the real binary reads the saved bytes.
            replacement_stdin.append(os.open(os.path.join(folder, "stdin"), os.O_RDONLY))
    # The folders this call works in: a test's scratch folder (any path below
    # the test temporary folder names it), and the working folder when it is
    # outside the trees that the capture copies once.
    paths = [cwd] if cwd else []
    for value in args + list(env.values()) + [s.get("path") or "" for s in streams]:
        paths += [p for p in re.split(r"[:=]", value) if p.startswith("/")]
    roots = []
    for path in paths:
        path = os.path.normpath(path)
        if under(path, CONFIG["captmp"]) and path != CONFIG["captmp"]:
            first = os.path.relpath(path, CONFIG["captmp"]).split("/")[0]
            root = os.path.join(CONFIG["captmp"], first)
            if os.path.isdir(root) and root not in roots:
                roots.append(root)
    if cwd and not any(under(cwd, r) for r in roots + CONFIG["shared"] + [CONFIG["captmp"]]) \
            and not under(CONFIG["calls"], cwd):  # never the capture's own folder
        roots.append(cwd)
    for number, root in enumerate(roots):
        notes = {"symlinks": [], "fifos": [], "skipped": [], "mounts": mounts_below(root)}
        copy_tree(root, os.path.join(folder, "roots", str(number)), notes)
        meta["roots"].append({"path": root, "copy": str(number), "notes": notes})
    with open(os.path.join(folder, "call.json"), "w") as out:
        json.dump(meta, out)


args = sys.argv[3:]
replacement_stdin = []
try:
    record(args, [fd_state(std) for std in (0, 1, 2)], replacement_stdin)
except BaseException:  # the run goes on: note why nothing was recorded
    try:
        with open(os.path.join(CONFIG["calls"], "wrapper.log"), "a") as log:
            log.write("%r:\n%s\n" % (args, traceback.format_exc()))
    except OSError:
        pass
for std, saved in SAVED.items():
    if str(std) in OPEN:
        os.dup2(replacement_stdin[0] if std == 0 and replacement_stdin else saved, std)
        os.close(saved)
    else:
        os.close(std)
os.execve(CONFIG["real"], [CONFIG["argv0"]] + args, ORIGINAL_ENV)
'''


def fail(message):
    sys.exit("capture-corpus: " + message)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    fail("%s is not in %s/CMakeCache.txt" % (key, build))


def make_rewriter(pairs):
    """Replaces each path prefix (longest first) that stands as a whole path
    or the start of one; gives a function on str and one on bytes."""
    pairs = sorted(pairs, key=lambda p: -len(p[0]))
    body = "|".join(re.escape(old) for old, _ in pairs)
    text = re.compile(r"(?<![\w.\-/])(" + body + r")(?![\w.\-])")
    binary = re.compile(text.pattern.encode())
    table = dict(pairs)
    return (lambda s: text.sub(lambda m: table[m.group(1)], s),
            lambda b: binary.sub(lambda m: table[m.group(1).decode()].encode(), b))


def under(path, root):
    return path == root or path.startswith(root + "/")


def is_text(data):
    return b"\0" not in data


def tree_digest(folder):
    digest = hashlib.sha256()
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files) + [d + "/" for d in dirs]:
            path = os.path.join(base, name.rstrip("/"))
            digest.update(os.path.relpath(path, folder).encode() + b"\0")
            if not name.endswith("/"):
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
                digest.update(str(stat.S_IMODE(os.stat(path).st_mode)).encode())
    return digest.hexdigest()


def netlist_argument(args):
    # The first operand: options that take a value are skipped with it.
    valued = {"--library", "--csv", "--plot", "-r", "--raw", "--raw-format", "-j", "--jobs"}
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg in valued:
            skip = True
        elif arg == "-" or not arg.startswith("-"):
            return arg
    return None


STEPPED = re.compile(rb"(?im)^[ \t]*\.(step|mc)\b")


def remove_work(work):
    # A test interrupted with its tmpfs mounted leaves a mount below the folder.
    with open("/proc/self/mountinfo") as table:
        points = [line.split()[4] for line in table]
    for point in sorted((p for p in points if under(p, work)), key=len, reverse=True):
        subprocess.run(["umount", point], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: capture-corpus.sh BUILD_DIR CORPUS_DIR")
    build = os.path.realpath(sys.argv[1])
    corpus = os.path.abspath(sys.argv[2])
    source = os.path.realpath(cache_value(build, "CMAKE_HOME_DIRECTORY"))
    host = os.path.join(build, "host")
    tolvan, real = os.path.join(host, "tolvan"), os.path.join(host, "tolvan.real")
    cli_tests = os.path.join(build, "tests", "tolvan_cli_tests")
    for path in (tolvan, cli_tests):
        if not os.access(path, os.X_OK):
            fail("%s is not built" % path)
    if os.path.exists(real):
        fail("%s exists: an earlier capture did not finish; move it back to %s by hand"
             % (real, tolvan))
    if os.path.exists(corpus) and os.listdir(corpus):
        if not os.path.exists(os.path.join(corpus, "corpus.json")):
            fail("%s exists and is not a corpus; not touching it" % corpus)
        shutil.rmtree(corpus)
    os.makedirs(corpus, exist_ok=True)

    work = tempfile.mkdtemp(prefix="korvel-capture.")
    try:
        return capture(build, corpus, source, host, tolvan, real, cli_tests, work)
    except SystemExit as end:
        if end.code == 130:
            print("capture-corpus: interrupted; %s is the real binary again" % tolvan)
        raise
    finally:
        remove_work(work)


def capture(build, corpus, source, host, tolvan, real, cli_tests, work):
    calls, captmp = os.path.join(work, "calls"), os.path.join(work, "t")
    os.makedirs(calls)
    os.makedirs(captmp)
    run_folder = os.path.join(work, "run")  # the tests' working folder, empty
    os.makedirs(run_folder)
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else \
        os.path.realpath(sys.executable)
    config = {"real": real, "argv0": tolvan, "calls": calls, "captmp": captmp,
              "shared": [source, build], "env_keys": ENV_KEYS, "env_prefixes": ENV_PREFIXES,
              "max_file": MAX_FILE, "max_stdin": 80 << 20}
    files = {name: os.path.join(work, name) for name in ("recorder.py", "config.json", "empty")}
    with open(files["recorder.py"], "w") as out:
        out.write(RECORDER)
    with open(files["config.json"], "w") as out:
        json.dump(config, out)
    open(files["empty"], "w").close()
    recorder_log = os.path.join(work, "recorder.log")
    wrapper = FRONT
    for key, value in (("@PYTHON@", python), ("@RECORDER@", files["recorder.py"]),
                       ("@CONFIG@", files["config.json"]), ("@EMPTY@", files["empty"]),
                       ("@LOG@", recorder_log)):
        wrapper = wrapper.replace(key, value)

    # The real binary goes back whatever ends the capture.
    def restore(*_):
        if os.path.exists(real):
            os.replace(real, tolvan)
    previous = {s: signal.signal(s, lambda *_: sys.exit(130)) for s in (signal.SIGINT,
                                                                       signal.SIGTERM)}
    os.rename(tolvan, real)
    try:
        with open(tolvan + ".wrapper", "w") as out:
            out.write(wrapper)
        os.chmod(tolvan + ".wrapper", 0o755)
        os.rename(tolvan + ".wrapper", tolvan)
        env = dict(os.environ, TMPDIR=captmp, TEST_TMPDIR=captmp)
        started = time.time()
        with open(files["empty"]) as stdin, open(os.path.join(corpus, "capture.log"), "w") as log:
            # In a process group of its own, so that an interruption ends the
            # calls it has running too, before the folder goes.
            tests = subprocess.Popen([cli_tests], cwd=run_folder, env=env, stdin=stdin,
                                     stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            try:
                tests.wait()
            except BaseException:
                os.killpg(tests.pid, signal.SIGKILL)
                tests.wait()
                raise
        elapsed = time.time() - started
    finally:
        restore()
        for s, handler in previous.items():
            signal.signal(s, handler)
    print("capture-corpus: tolvan_cli_tests exited %d after %.0f s (log: %s/capture.log)"
          % (tests.returncode, elapsed, corpus))
    if os.path.exists(recorder_log) and os.path.getsize(recorder_log) > 0:
        shutil.copy(recorder_log, os.path.join(corpus, "recorder.log"))
        print("capture-corpus: the recorder wrote messages, see %s/recorder.log" % corpus)
    if os.path.exists(os.path.join(calls, "wrapper.log")):
        shutil.copy(os.path.join(calls, "wrapper.log"), os.path.join(corpus, "wrapper.log"))
        print("capture-corpus: some calls were not recorded, see %s/wrapper.log" % corpus)

    # Trees every case may name, copied once: the source netlists and the
    # build's test modules (each with its descriptor).
    shared = os.path.join(corpus, "shared")
    for sub in ("examples", os.path.join("tests", "host", "netlists")):
        shutil.copytree(os.path.join(source, sub), os.path.join(shared, "src", sub),
                        ignore=shutil.ignore_patterns("build", "CMakeFiles"))
    tests_build = os.path.join(build, "tests")
    for base, dirs, files in os.walk(tests_build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in files:
            if name.endswith((".so", ".json")):
                target = os.path.join(shared, "build", os.path.relpath(base, build), name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(os.path.join(base, name), target)

    cases, seen, duplicates = [], set(), 0
    counters = {}
    records = []
    for call in os.listdir(calls):
        path = os.path.join(calls, call, "call.json")
        if os.path.exists(path):
            with open(path) as f:
                records.append((json.load(f), os.path.join(calls, call)))
    records.sort(key=lambda r: r[0]["time_ns"])
    for meta, folder in records:
        labels, pairs = {}, [(host, PLACEHOLDER + "/bin"), (build, PLACEHOLDER + "/build"),
                             (source, PLACEHOLDER + "/src"), (captmp, PLACEHOLDER + "/tmp")]
        pairs += [(dev, PLACEHOLDER + "/dev/" + os.path.basename(dev)) for dev in DEVICES]
        test = None
        for root in meta["roots"]:
            name = os.path.basename(root["path"])
            if os.path.dirname(root["path"]) == captmp:
                name = re.sub(r"_\d+$", "", name)  # the scratch folder's per-process tag
                test = test or re.sub(r"^tolvan_", "", name)
            else:
                name = "cwd"
            while name in labels.values() or name in ("bin", "build", "src", "tmp", "dev"):
                name += "_"
            labels[root["copy"]] = name
            pairs.append((root["path"], PLACEHOLDER + "/" + name))
        rewrite, rewrite_bytes = make_rewriter(pairs)
        test = test or "call"
        staged = os.path.join(work, "staged")
        shutil.rmtree(staged, ignore_errors=True)
        trees = []
        for root in meta["roots"]:
            label = labels[root["copy"]]
            copied = os.path.join(folder, "roots", root["copy"])
            rewritten = []
            for base, dirs, files in os.walk(copied):
                for name in files:
                    path = os.path.join(base, name)
                    with open(path, "rb") as f:
                        data = f.read()
                    if is_text(data) and rewrite_bytes(data) != data:
                        mode = stat.S_IMODE(os.stat(path).st_mode)
                        with open(path, "wb") as f:
                            f.write(rewrite_bytes(data))
                        os.chmod(path, mode)
                        rewritten.append(os.path.relpath(path, copied))
            notes = root["notes"]
            trees.append({"label": label, "rewritten": sorted(rewritten),
                          "symlinks": [[p, rewrite(t)] for p, t in notes["symlinks"]],
                          "fifos": notes["fifos"], "mounts": notes["mounts"],
                          "skipped": notes["skipped"]})
            shutil.copytree(copied, os.path.join(staged, label), symlinks=True)
        streams = []
        for state in meta["streams"]:
            kept = {"kind": state["kind"]}
            if state["kind"] == "chardev":
                kept["rdev"] = state["rdev"]
            if state.get("readers"):
                kept["readers"] = state["readers"]
            streams.append(kept)
        stdin = None
        if meta.get("stdin"):
            with open(os.path.join(folder, meta["stdin"]), "rb") as f:
                stdin = f.read()
        case = {"origin": "tolvan_cli_tests: " + test,
                "args": [rewrite(a) for a in meta["args"]],
                "cwd": rewrite(meta["cwd"]) if meta["cwd"] else PLACEHOLDER + "/tmp",
                "env": {k: rewrite(v) for k, v in sorted(meta["env"].items())},
                "streams": streams, "trees": trees}
        # The netlist, to know whether the case sweeps (the MPI mode runs those).
        netlist, text = netlist_argument(meta["args"]), None
        if netlist == "-":
            text = stdin
        elif netlist is not None:
            original = os.path.join(meta["cwd"] or "/", netlist)
            for root in meta["roots"]:
                if under(os.path.normpath(original), root["path"]):
                    copy = os.path.join(folder, "roots", root["copy"],
                                        os.path.relpath(os.path.normpath(original), root["path"]))
                    original = copy
            if os.path.isfile(original) and os.path.getsize(original) <= MAX_FILE:
                with open(original, "rb") as f:
                    text = f.read()
        case["stepped"] = bool(text and STEPPED.search(text))
        key = hashlib.sha256(json.dumps(case, sort_keys=True).encode()
                             + hashlib.sha256(stdin or b"").digest()
                             + (tree_digest(staged) if os.path.isdir(staged) else "").encode())
        if key.hexdigest() in seen:
            duplicates += 1
            continue
        seen.add(key.hexdigest())
        counters[test] = counters.get(test, 0) + 1
        case_id = "cli-%s-%02d" % (test, counters[test])
        target = os.path.join(corpus, "cases", case_id)
        os.makedirs(target)
        if os.path.isdir(staged):
            shutil.copytree(staged, os.path.join(target, "tree"), symlinks=True)
        if stdin is not None:
            with open(os.path.join(target, "stdin"), "wb") as f:
                f.write(stdin)
            case["stdin"] = "stdin"
        case["id"] = case_id
        with open(os.path.join(target, "case.json"), "w") as f:
            json.dump(case, f, indent=1, sort_keys=True)
        cases.append(case_id)
    cli_cases = len(cases)

    # Every netlist of the source tree, run from its own folder.
    for sub in ("examples", os.path.join("tests", "host", "netlists")):
        top = os.path.join(shared, "src", sub)
        for base, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cir", ".lib", ".sp", ".net")):
                    continue
                rel = os.path.relpath(os.path.join(base, name), top)
                with open(os.path.join(base, name), "rb") as f:
                    text = f.read()
                case_id = "netlist-%s-%s" % (sub.split("/")[0],
                                             re.sub(r"[^\w.]+", "_", rel))
                case = {"id": case_id, "origin": "netlist " + sub + "/" + rel, "args": [rel],
                        "cwd": PLACEHOLDER + "/src/" + sub,
                        "env": {"PATH": "/usr/local/bin:/usr/bin:/bin"},
                        "streams": [{"kind": "file"}] * 3, "trees": [], "source_netlist": True,
                        "stepped": bool(STEPPED.search(text))}
                os.makedirs(os.path.join(corpus, "cases", case_id))
                with open(os.path.join(corpus, "cases", case_id, "case.json"), "w") as f:
                    json.dump(case, f, indent=1, sort_keys=True)
                cases.append(case_id)

    commit = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    with open(os.path.join(corpus, "corpus.json"), "w") as f:
        json.dump({"build": build, "source": source, "commit": commit, "cases": cases,
                   "calls_recorded": len(records), "duplicates_dropped": duplicates,
                   "cli_tests_status": tests.returncode}, f, indent=1)
    print("capture-corpus: %d calls recorded, %d duplicates dropped: %d cases from the CLI "
          "tests and %d source netlists in %s" % (len(records), duplicates, cli_cases,
                                                  len(cases) - cli_cases, corpus))
    if tests.returncode != 0:
        print("capture-corpus: warning: tolvan_cli_tests failed under the wrapper; "
              "see the log")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
