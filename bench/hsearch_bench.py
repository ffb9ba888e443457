#!/usr/bin/env python3
"""Times the heuristic search under parsimony beside R phangorn, from outside.

For each seed, runs `vokr -n` on one random-addition replicate with SPR swapping and no
reconnection limit (one tree kept), and reads the length found, the rearrangements tried and
the time used; reports the rearrangements per second and the time until a target length is
first reached (replicates run one after another, as a search with more replicates would). With
Rscript and phangorn present, times random.addition + optim.parsimony(rearrangements = "SPR")
on the same data and seeds. Not part of the test suite.

    bench/hsearch_bench.py path/to/vokr [--data FILE] [--seeds N] [--target LENGTH] [--no-r] [--swap SPR|TBR]

phangorn is timed with SPR whatever --swap says (it has no TBR).
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

DEFAULT_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "bench", "sim500x2000.nex")

R_SCRIPT = r"""
suppressMessages(library(phangorn))
d <- read.phyDat("%s", format = "nexus", type = "DNA")
for (s in 1:%d) {
  set.seed(s)
  t0 <- proc.time()[["elapsed"]]
  tr <- optim.parsimony(random.addition(d), d, rearrangements = "SPR", trace = 0)
  cat(sprintf("%%d %%d %%.3f\n", s, as.integer(parsimony(tr, d)), proc.time()[["elapsed"]] - t0))
}
"""


def run_vokr(vokr, data, seed, work, swap="SPR"):
    commands = os.path.join(work, "bench.nex")
    with open(commands, "w") as f:
        f.write(f"execute '{os.path.abspath(data)}';\nset maxtrees=1 increase=no;\n"
                f"hsearch addSeq=random nreps=1 rseed={seed} swap={swap} reconLimit=infinity mulTrees=no dStatus=none;\n"
                "quit;\n")
    out = subprocess.run([vokr, "-n", commands], cwd=work, capture_output=True, text=True).stdout
    length = float(re.search(r"Score of best tree\(s\) found = \x08?([\d.]+)", out).group(1))
    rearr = float(re.search(r"rearrangements tried = \x08?([\d.e+]+)", out).group(1))
    seconds = float(re.search(r"Time used = ([\d.]+) sec", out).group(1))
    return length, rearr, seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--target", type=float, default=6722)
    ap.add_argument("--no-r", action="store_true")
    ap.add_argument("--swap", default="SPR", choices=["SPR", "TBR"])
    opts = ap.parse_args()
    opts.vokr = os.path.abspath(opts.vokr)
    work = tempfile.mkdtemp(prefix="vokr-hsearch-bench-")
    try:
        print(f"{'seed':>4} {'vokr length':>12} {'seconds':>8} {'rearr/s':>12}")
        total, reached, times = 0.0, None, []
        for seed in range(1, opts.seeds + 1):
            length, rearr, seconds = run_vokr(opts.vokr, opts.data, seed, work, opts.swap)
            total += seconds
            times.append(seconds)
            if reached is None and length <= opts.target:
                reached = total
            rate = rearr / seconds if seconds > 0 else float("inf")
            print(f"{seed:>4} {length:>12.0f} {seconds:>8.2f} {rate:>12.3e}")
        print(f"vokr: mean {sum(times) / len(times):.3f} s per replicate; "
              f"time to length {opts.target:.0f}: {reached:.2f} s" if reached is not None else
              f"vokr: target {opts.target:.0f} not reached")
        if opts.no_r or not shutil.which("Rscript"):
            return 0
        script = os.path.join(work, "bench.R")
        with open(script, "w") as f:
            f.write(R_SCRIPT % (os.path.abspath(opts.data), opts.seeds))
        out = subprocess.run(["Rscript", script], capture_output=True, text=True).stdout
        rows = [line.split() for line in out.splitlines() if re.match(r"^\d+ \d+ [\d.]+$", line)]
        total, reached, rtimes = 0.0, None, []
        for seed, length, seconds in rows:
            total += float(seconds)
            rtimes.append(float(seconds))
            if reached is None and float(length) <= opts.target:
                reached = total
            print(f"phangorn seed {seed}: length {length}, {float(seconds):.2f} s")
        if rtimes:
            print(f"phangorn: mean {sum(rtimes) / len(rtimes):.3f} s per replicate" +
                  (f"; time to length {opts.target:.0f}: {reached:.2f} s" if reached is not None else ""))
            print(f"ratio of mean times (vokr / phangorn): {sum(times) / len(times) / (sum(rtimes) / len(rtimes)):.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
