#!/usr/bin/env python3
"""Writes the seed corpus of the runtime fuzz target into fuzz/corpus/.

Each seed is one operation byte and four 8-byte operand words. For every
operation the seeds cover the values at which the operations change case:
zeros of both signs, one, the thresholds 40, 50 and 1e150, infinities, NaN,
tiny and huge values, and integers near the 64-bit limits.
"""
import os
import re
import struct

here = os.path.dirname(os.path.abspath(__file__))
source = open(os.path.join(here, "fuzz_runtime.cpp")).read()
ops = len(re.findall(r'^    \{"', source, re.M))

inf, nan = float("inf"), float("nan")
values = [0.0, -0.0, 1.0, -1.0, 2.0, -8.0, 0.5, 40.0, 40.5, 50.0, -50.1, 1e150,
          1.0000000000000002e150, -1e200, 1e-200, 1e300, inf, -inf, nan]
ints = [0, 1, -1, 3, -7, 2**62, -2**63, 2**63 - 1]


def word(v):
    if isinstance(v, int):
        return struct.pack("<q", v)
    return struct.pack("<d", v)


out = os.path.join(here, "corpus")
os.makedirs(out, exist_ok=True)
for old in os.listdir(out):
    os.remove(os.path.join(out, old))
count = 0
for op in range(ops):
    seeds = [(0.0, 0.0, 0.0, 0.0), (1.0, 0.0, 1.0, 0.0), (-1.0, 0.0, 0.0, 1.0),
             (0.0, 1.0, 0.0, -1.0), (nan, 0.0, 2.0, -0.0), (inf, 1.0, 1e300, 0.0),
             (-2.0, 0.5, 3.0, 1.0), (41.0, nan, 60.0, 1.0), (-0.0, -0.0, -0.0, -0.0),
             (1e-200, 0.0, 1e150, 1.0000000000000002e150)]
    for i, v in enumerate(values):
        seeds.append((v, values[(i + 3) % len(values)], values[(i + 7) % len(values)],
                      values[(i + 11) % len(values)]))
    for i, n in enumerate(ints):
        seeds.append((n, values[i % len(values)], n, values[(i + 5) % len(values)]))
    for k, seed in enumerate(seeds):
        data = bytes([op]) + b"".join(word(v) for v in seed)
        with open(os.path.join(out, "op%02d-%02d" % (op, k)), "wb") as f:
            f.write(data)
        count += 1
print("wrote %d seeds for %d operations into %s" % (count, ops, out))
