#!/usr/bin/env python3
"""Writes the seed corpus of the runtime fuzz target into the folder it is given.

    fuzz/make_corpus.py OUT_DIR

Each seed is one operation byte and four 8-byte operand words. The byte is the
operation's place in fuzz/fuzz_operations.h, the list from which the target
builds its table; each seed file is named after its operation. For every
operation the seeds cover the values at which the operations change case:
zeros of both signs, one, the thresholds 40, 50 and 1e150, infinities, NaN,
tiny and huge values, and integers near the 64-bit limits.
"""
import os
import re
import struct
import sys

SEED_NAME = re.compile(r"^[a-z0-9_]+-\d\d$")


def operations():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fuzz_operations.h")) as f:
        names = re.findall(r"^\s*X\((\w+)\)", f.read(), re.M)
    if not names:
        sys.exit("make_corpus: no X(name) entries in fuzz_operations.h")
    if len(names) > 256:
        sys.exit("make_corpus: more operations than one byte can select")
    return names


inf, nan = float("inf"), float("nan")
values = [0.0, -0.0, 1.0, -1.0, 2.0, -8.0, 0.5, 40.0, 40.5, 50.0, -50.1, 1e150,
          1.0000000000000002e150, -1e200, 1e-200, 1e300, inf, -inf, nan]
ints = [0, 1, -1, 3, -7, 2**62, -2**63, 2**63 - 1]


def word(v):
    if isinstance(v, int):
        return struct.pack("<q", v)
    return struct.pack("<d", v)


def seeds():
    rows = [(0.0, 0.0, 0.0, 0.0), (1.0, 0.0, 1.0, 0.0), (-1.0, 0.0, 0.0, 1.0),
            (0.0, 1.0, 0.0, -1.0), (nan, 0.0, 2.0, -0.0), (inf, 1.0, 1e300, 0.0),
            (-2.0, 0.5, 3.0, 1.0), (41.0, nan, 60.0, 1.0), (-0.0, -0.0, -0.0, -0.0),
            (1e-200, 0.0, 1e150, 1.0000000000000002e150)]
    for i, v in enumerate(values):
        rows.append((v, values[(i + 3) % len(values)], values[(i + 7) % len(values)],
                     values[(i + 11) % len(values)]))
    for i, n in enumerate(ints):
        rows.append((n, values[i % len(values)], n, values[(i + 5) % len(values)]))
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # Seeds of an earlier run go, so that a removed operation leaves none behind;
    # nothing else in the folder is touched.
    for old in os.listdir(out):
        if SEED_NAME.match(old):
            os.remove(os.path.join(out, old))
    ops = operations()
    rows = seeds()
    for index, name in enumerate(ops):
        for k, row in enumerate(rows):
            data = bytes([index]) + b"".join(word(v) for v in row)
            with open(os.path.join(out, "%s-%02d" % (name, k)), "wb") as f:
                f.write(data)
    print("make_corpus: %d seeds for %d operations in %s" % (len(ops) * len(rows), len(ops), out))


if __name__ == "__main__":
    main()
