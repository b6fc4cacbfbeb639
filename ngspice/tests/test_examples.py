#!/usr/bin/env python3
"""The ngspice examples (examples/ngspice/) run as scripts/run-example.sh
runs them, and show what their comments say: the ADC chain's output is
the 1 kHz tone at the IIR's gain of 2 with the interferer gone; the
sigma-delta modulator's bitstream, filtered, follows its input."""

import math
import pathlib
import subprocess

from ngspice_harness import Harness, arguments


def run(h, name, netlist):
    d = h.folder(name)
    (d / ".spiceinit").write_text("codemodel " + str(pathlib.Path(h.args.codemodel).resolve()) + "\n")
    p = subprocess.run([h.args.ngspice, "-b", str(netlist)], cwd=d, env={"HOME": str(d), "PATH": "/usr/bin:/bin"},
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600,
                       stdin=subprocess.DEVNULL)
    f = d / "tran.txt"
    if not h.check(name + " wrote its transient", f.exists(), p.stdout[-2000:]):
        return None
    lines = f.read_text().split("\n")
    header = lines[0].split()
    rows = [[float(v) for v in line.split()] for line in lines[1:] if line.strip()]
    return {n: [r[i] for r in rows] for i, n in enumerate(header)}, p.stdout


def main():
    h = Harness(arguments())
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ngspice"
    result = run(h, "adc_chain", examples / "adc_chain.cir")
    if result:
        data, output = result
        late = [i for i, t in enumerate(data["time"]) if t >= 2e-3]
        # The reconstructed tone after the start: twice the 1 kHz input's
        # amplitude, less the filters' small losses at 1 kHz.
        peak = max(abs(data["v(out)"][i]) for i in late)
        h.check("adc chain: out is the tone at a gain of about 2", 1.7 < peak < 2.1, "peak %g" % peak)
        h.check("adc chain: the Nyquist warning for both blocks",
                output.count("above the Nyquist frequency") == 2, output[-1000:])
    result = run(h, "sigma_delta", examples / "sigma_delta.cir")
    if result:
        data, _ = result
        q = data["v(q)"]
        h.check("sigma-delta: q is a bitstream of +-1", all(abs(abs(v) - 1) < 1e-9 for v in q))
        late = [i for i, t in enumerate(data["time"]) if t >= 2e-3]
        # est against the input a few samples earlier (the filter's delay).
        error = max(abs(data["v(est)"][i] - 0.6 * math.sin(2 * math.pi * 100 * (data["time"][i] - 0.45e-3)))
                    for i in late)
        h.check("sigma-delta: the filtered bitstream follows the input", error < 0.25, "worst %g" % error)
    h.finish()


if __name__ == "__main__":
    main()
