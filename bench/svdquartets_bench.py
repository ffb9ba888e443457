#!/usr/bin/env python3
"""Times svdQuartets from outside on all quartets of a simulated alignment, and its memory.

Simulates (Jukes-Cantor, fixed seed, plain Python) --taxa sequences of --sites sites on a random
tree, then runs `vokr -n` with svdQuartets evalQuartets=all on 1 and on 4 scoring threads (no
tree inference unless --assemble), reading the wall and CPU time the run prints and the peak
resident memory of the process. The memory of a quartet is the peak less that of the same run
that only reads the data, divided by the number of quartets. Not part of the test suite.

    bench/svdquartets_bench.py path/to/vokr [--taxa 100] [--sites 10000] [--threads 1,4] [--assemble]
"""
import argparse
import math
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile


def simulate(path, ntax, nsites, seed=12345):
    rng = random.Random(seed)
    # A random tree by sequential splitting: parent of each new node, branch lengths 0.02-0.12.
    nodes = [(-1, 0.0)]
    tips = [0]
    while len(tips) < ntax:
        leaf = tips.pop(rng.randrange(len(tips)))
        for _ in range(2):
            nodes.append((leaf, rng.uniform(0.02, 0.12)))
            tips.append(len(nodes) - 1)
    states = [None] * len(nodes)
    states[0] = [rng.randrange(4) for _ in range(nsites)]
    for v in range(1, len(nodes)):
        parent, t = nodes[v]
        p_same = 0.25 + 0.75 * math.exp(-4.0 * t / 3.0)
        seq = list(states[parent])
        for s in range(nsites):
            if rng.random() > p_same:
                seq[s] = (seq[s] + 1 + rng.randrange(3)) % 4
        states[v] = seq
    with open(path, "w") as f:
        f.write(f"#NEXUS\nbegin data;\n  dimensions ntax={ntax} nchar={nsites};\n  format datatype=dna;\n  matrix\n")
        for i, v in enumerate(tips):
            f.write(f"t{i + 1} " + "".join("ACGT"[x] for x in states[v]) + "\n")
        f.write(";\nend;\n")


def run(vokr, work, data, options):
    commands = os.path.join(work, "bench.nex")
    with open(commands, "w") as f:
        f.write(f"execute '{data}';\n" + (f"svdQuartets {options};\n" if options else "") + "quit;\n")
    # A child of its own, so that the peak memory is this run's alone.
    probe = ("import resource,subprocess,sys;"
             "p=subprocess.run(sys.argv[1:],capture_output=True,text=True);"
             "sys.stdout.write(p.stdout);"
             "print('MAXRSS', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", probe, vokr, "-n", commands], cwd=work, capture_output=True,
                         text=True).stdout
    m = re.search(r"Time used for SVDQuartet analysis = (.+?) \(CPU time = (.+?)\)", out)
    rss = re.search(r"MAXRSS (\d+)", out)
    if not options and rss:
        return 0.0, 0.0, int(rss.group(1)) * 1024
    if not m or not rss:
        print(out[-3000:])
        raise SystemExit("the run did not complete")
    return seconds(m.group(1)), seconds(m.group(2)), int(rss.group(1)) * 1024


def seconds(text):
    """'12.34 sec' or 'hh:mm:ss(.s)' as seconds."""
    text = text.replace("sec", "").strip()
    total = 0.0
    for part in text.split(":"):
        total = total * 60 + float(part)
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--taxa", type=int, default=100)
    ap.add_argument("--sites", type=int, default=10000)
    ap.add_argument("--threads", default="1,4")
    ap.add_argument("--assemble", action="store_true")
    opts = ap.parse_args()
    vokr = os.path.abspath(opts.vokr)
    work = tempfile.mkdtemp(prefix="vokr-svdq-bench-")
    try:
        data = os.path.join(work, "sim.nex")
        simulate(data, opts.taxa, opts.sites)
        quartets = math.comb(opts.taxa, 4)
        tree = "treeInf=QFM" if opts.assemble else "treeInf=none"
        _, _, base = run(vokr, work, data, "")  # the data read, nothing scored
        for threads in [int(t) for t in opts.threads.split(",")]:
            wall, cpu, peak = run(vokr, work, data, f"evalQuartets=all nthreads={threads} {tree}")
            per = (peak - base) / quartets
            print(f"{opts.taxa} taxa x {opts.sites} sites, {quartets} quartets, {threads} thread(s): "
                  f"{wall:.2f} s (CPU {cpu:.2f} s), {quartets / max(wall, 1e-9):.0f} quartets per second; "
                  f"peak memory {peak / 2**20:.1f} MB, {per:.2f} bytes a quartet above the data alone")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
