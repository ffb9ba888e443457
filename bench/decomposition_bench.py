#!/usr/bin/env python3
"""Times full branch-length optimisation of a true tree by the decomposition likelihood engine
beside the standard engine and IQ-TREE, from outside.

For each data set (by default the 1,000-taxon bench set and the tree it was simulated on), runs
`vokr -n` on lscores with the model parameters fixed (so that only the branch lengths are
optimised), once with `lset useDecomp=no` and once with `useDecomp=yes`, and reads -lnL and the
wall time of each run; then, when iqtree2 is on the PATH, `iqtree2 -te TREE` with the same fixed
model (one thread, no search). Prints -lnL and seconds of each, the two engines' -lnL
difference, and the decomposition engine's time as a ratio of the standard engine's and of
IQ-TREE's, and the number of passes over all branches each engine took (from the iteration
log), with the machine's load averages before and after the timed runs (the machine may be
shared). Loading the data and the distance start lengths are the same in both vokr runs and
are timed separately (an lscores-free run) so that the optimisation itself can be compared.
On a shared machine each vokr run is repeated (--repeat, interleaved) and the median time of
each kept. Not part of the test suite.

    bench/decomposition_bench.py path/to/vokr [--data NAME ...] [--model jc|hkyg] [--repeat N] [--no-iqtree]

NAME is a bench set of the shared data folder (sim1000x3000, sim500x2000, sim100x1000).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

DATA = os.environ.get("VOKR_BENCH_DATA", "/work/shared/data/bench")

# The model of each choice: vokr's lset settings and IQ-TREE's model string, parameters fixed.
MODELS = {
    "jc": ("nst=1 basefreq=equal rates=gamma shape=0.5 ncat=4", "JC+G4{0.5}"),
    "hkyg": ("nst=2 tratio=2 basefreq=equal rates=gamma shape=0.5 ncat=4", None),
}


def run_vokr(vokr, name, settings, decomposition, work, score=True):
    data = os.path.join(DATA, name + ".nex")
    tree = os.path.join(DATA, name + ".true.tre")
    commands = os.path.join(work, "bench.nex")
    with open(commands, "w") as f:
        f.write(f"execute '{data}';\ngettrees file='{tree}';\nset criterion=likelihood;\n"
                f"lset {settings} precision=double logIter=yes useDecomp={'yes' if decomposition else 'no'};\n")
        if score:
            f.write("lscores;\n")
        f.write("quit;\n")
    start = time.perf_counter()
    out = subprocess.run([vokr, "-n", commands], cwd=work, capture_output=True, text=True).stdout
    seconds = time.perf_counter() - start
    m = re.search(r"^-ln L\s+([\d.]+)", out, re.M)
    passes = max([int(p) for p in re.findall(r"^\s+pass (\d+):", out, re.M)] or [0])
    return (float(m.group(1)) if m else None), seconds, passes


def fasta_of(nexus, path):
    """The matrix of a simple NEXUS data block (one row per taxon) as FASTA, which IQ-TREE reads
    whatever FORMAT words the block has."""
    with open(nexus) as f:
        text = f.read()
    matrix = re.search(r"MATRIX\s*\n(.*?);", text, re.S | re.I).group(1)
    with open(path, "w") as out:
        for line in matrix.splitlines():
            words = line.split()
            if len(words) >= 2:
                out.write(f">{words[0]}\n{''.join(words[1:])}\n")
    return path


def run_iqtree(name, model, work):
    iqtree = shutil.which("iqtree2") or shutil.which("iqtree")
    if not iqtree or not model:
        return None, None
    data = fasta_of(os.path.join(DATA, name + ".nex"), os.path.join(work, name + ".fasta"))
    tree = os.path.join(DATA, name + ".true.tre")
    prefix = os.path.join(work, "iq")
    start = time.perf_counter()
    subprocess.run([iqtree, "-s", data, "-te", tree, "-m", model, "-nt", "1", "-pre", prefix, "-redo", "-quiet"],
                   cwd=work, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    try:
        with open(prefix + ".iqtree") as f:
            m = re.search(r"Log-likelihood of the tree:\s+(-?[\d.]+)", f.read())
        return (-float(m.group(1)) if m else None), seconds
    except OSError:
        return None, seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--data", nargs="*", default=["sim1000x3000"])
    ap.add_argument("--model", default="jc", choices=sorted(MODELS))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-iqtree", action="store_true")
    opts = ap.parse_args()
    vokr = os.path.abspath(opts.vokr)
    settings, iq_model = MODELS[opts.model]
    work = tempfile.mkdtemp(prefix="vokr-decomposition-bench-")
    try:
        for name in opts.data:
            load_before = os.getloadavg()
            loads, standards, decomposeds = [], [], []
            for _ in range(max(1, opts.repeat)):
                loads.append(run_vokr(vokr, name, settings, False, work, score=False)[1])
                standard, t, passes_standard = run_vokr(vokr, name, settings, False, work)
                standards.append(t)
                decomposed, t, passes_decomposed = run_vokr(vokr, name, settings, True, work)
                decomposeds.append(t)
            load, t_standard = statistics.median(loads), statistics.median(standards)
            t_decomposed = statistics.median(decomposeds)
            load_after = os.getloadavg()
            print(f"{name} ({opts.model}), medians of {max(1, opts.repeat)} interleaved runs; load averages "
                  f"{load_before[0]:.1f} before, {load_after[0]:.1f} after, on {os.cpu_count()} cores")
            print(f"  loading the data and tree: {load:.2f} s")
            print(f"  standard engine       -lnL {standard}  {t_standard:.2f} s  (optimisation {t_standard - load:.2f} s)")
            print(f"  decomposition engine  -lnL {decomposed}  {t_decomposed:.2f} s  "
                  f"(optimisation {t_decomposed - load:.2f} s)")
            if standard is not None and decomposed is not None:
                print(f"  -lnL difference {abs(standard - decomposed):.2e}")
            ratio = (t_decomposed - load) / max(t_standard - load, 1e-9)
            print(f"  decomposition / standard (optimisation time): {ratio:.2f}; whole run: "
                  f"{t_decomposed / max(t_standard, 1e-9):.2f}")
            print(f"  passes over all branches: standard {passes_standard}, decomposition {passes_decomposed}")
            if not opts.no_iqtree:
                iq, t_iq = run_iqtree(name, iq_model, work)
                if t_iq is not None:
                    print(f"  IQ-TREE -te           -lnL {iq}  {t_iq:.2f} s")
                    print(f"  decomposition / IQ-TREE (whole run): {t_decomposed / t_iq:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
