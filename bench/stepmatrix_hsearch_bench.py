#!/usr/bin/env python3
"""Measures a heuristic search on stepmatrix-heavy data, from outside.

Writes a seeded random matrix (four states, taxa drawn from one another so the data hold some
structure) with symmetric stepmatrix types in integer and in float costs, runs `vokr -n` on
an SPR search from random addition, and reports the length found, the rearrangements tried
and the time used; with --cachegrind the run goes under valgrind's cachegrind and its
instruction and first-level data-miss counts are reported instead of the time (counts that do
not depend on the machine's load, for comparing two builds). Not part of the test suite.

    bench/stepmatrix_hsearch_bench.py path/to/vokr [--taxa N] [--chars N] [--reps N] [--cachegrind]
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import tempfile

TYPES = """begin vokr;
usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
usertype symr (stepmatrix) = 4 0 1 2 3  . 1.5 3 2  1.5 . 2 3  3 2 . 2  2 3 2 .;
end;
"""


def write_data(path, taxa, chars, seed):
    rng = random.Random(seed)
    rows = [[rng.choice("0123") for _ in range(chars)]]
    for _ in range(taxa):
        parent = rows[rng.randrange(len(rows))]
        rows.append([c if rng.random() > 0.25 else rng.choice("0123") for c in parent])
    with open(path, "w") as f:
        f.write(f'#nexus\nbegin data; dimensions ntax={taxa} nchar={chars}; format symbols="0123" missing=?;\nmatrix\n')
        for t, row in enumerate(rows[1:]):
            f.write(f"t{t} {''.join(row)}\n")
        f.write(";\nend;\n" + TYPES)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--taxa", type=int, default=40)
    ap.add_argument("--chars", type=int, default=400)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--cachegrind", action="store_true")
    opts = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vokr-stepmatrix-bench-")
    try:
        data = os.path.join(work, "data.nex")
        write_data(data, opts.taxa, opts.chars, 3)
        split = opts.chars * 3 // 4
        commands = os.path.join(work, "bench.nex")
        with open(commands, "w") as f:
            f.write(f"set warnreset=no; execute '{data}';\nctype sym:1-{split}, symr:{split + 1}-{opts.chars};\n"
                    f"hsearch addSeq=random nreps={opts.reps} rseed=5 swap=SPR dStatus=none;\nquit;\n")
        command = [os.path.abspath(opts.vokr), "-n", commands]
        if opts.cachegrind:
            command = ["valgrind", "--tool=cachegrind", "--cache-sim=yes",
                       "--cachegrind-out-file=" + os.path.join(work, "cachegrind.out")] + command
        run = subprocess.run(command, cwd=work, capture_output=True, text=True)
        out = run.stdout
        length = re.search(r"Score of best tree\(s\) found = \x08?([\d.]+)", out).group(1)
        rearr = re.search(r"rearrangements tried = \x08?([\d.e+]+)", out).group(1)
        print(f"length {length}, rearrangements {rearr}")
        if opts.cachegrind:
            for name in ("I   refs", "D1  misses"):
                m = re.search(name + r":\s+([\d,]+)", run.stderr)
                print(f"{name.split()[0]} {'refs' if 'refs' in name else 'D1 misses'}: {m.group(1) if m else '?'}")
        else:
            print("time " + re.search(r"Time used = ([\d.]+) sec", out).group(1) + " s")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
