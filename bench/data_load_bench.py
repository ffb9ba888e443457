#!/usr/bin/env python3
"""Times the loading of a large DNA matrix by the program, from outside.

Writes a NEXUS file of 1,000 taxa x 50,000 sites (random bases with some gaps, missing
cells and ambiguity codes; many sites repeated, as in real alignments), then runs
`vokr -n` on a command file that executes it and quits, and prints the wall time and, when
/usr/bin/time is present, the peak resident memory. Not part of the test suite.

    bench/data_load_bench.py path/to/vokr [--taxa N] [--sites M] [--storage full|compact] [--unique]
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time


def write_matrix(path, taxa, sites, unique, seed=1):
    rng = random.Random(seed)
    # Columns drawn from a pool, so identical sites recur as they do in alignments.
    pool = []
    for _ in range(sites if unique else max(1, sites // 4)):
        base = rng.choice("ACGT")
        col = [base if rng.random() < 0.8 else rng.choice("ACGT-?RY") for _ in range(taxa)]
        pool.append(col)
    columns = pool if unique else [rng.choice(pool) for _ in range(sites)]
    with open(path, "w") as f:
        f.write("#NEXUS\nbegin data;\n  dimensions ntax=%d nchar=%d;\n" % (taxa, sites))
        f.write("  format datatype=dna gap=- missing=?;\n  matrix\n")
        for t in range(taxa):
            f.write("taxon%d " % (t + 1))
            f.write("".join(col[t] for col in columns))
            f.write("\n")
        f.write("  ;\nend;\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--taxa", type=int, default=1000)
    ap.add_argument("--sites", type=int, default=50000)
    ap.add_argument("--storage", choices=["full", "compact"], default="compact")
    ap.add_argument("--unique", action="store_true", help="every site a column of its own")
    opts = ap.parse_args()

    work = tempfile.mkdtemp(prefix="vokr-bench-")
    data = os.path.join(work, "big.nex")
    t0 = time.time()
    write_matrix(data, opts.taxa, opts.sites, opts.unique)
    print("generated %s (%d taxa x %d sites, %.1f MB) in %.1f s" %
          (data, opts.taxa, opts.sites, os.path.getsize(data) / 1e6, time.time() - t0))
    commands = os.path.join(work, "commands.nex")
    with open(commands, "w") as f:
        f.write("set dataStorage=%s;\nexecute big.nex;\nquit;\n" % opts.storage)

    argv = [os.path.abspath(opts.vokr), "-n", "commands.nex"]
    timed = os.path.exists("/usr/bin/time")
    if timed:
        argv = ["/usr/bin/time", "-v"] + argv
    t0 = time.time()
    proc = subprocess.run(argv, cwd=work, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.time() - t0
    summary = re.search(r"Data matrix has .*", proc.stdout)
    print(summary.group(0) if summary else "no data summary printed")
    print("exit status %d, wall time %.2f s" % (proc.returncode, elapsed))
    if timed:
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
        if peak:
            print("peak resident memory %.1f MB" % (int(peak.group(1)) / 1024))
    return 0 if proc.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
