#!/usr/bin/env python3
"""Times two builds of vokr against each other on the speed bench's fixed100 search (hsearch
start=stepwise swap=SPR with the GTR+G4 parameters fixed, sim100x1000, one thread), in
interleaved pairs (the order within a pair alternating), and prints each run's processor time
(user + system of the child), the medians, and in how many pairs the second build was quicker.

    taskset -c 5 bench/likelihood_builds_bench.py FIRST_VOKR SECOND_VOKR [--pairs N]
        [--rearrlimit N] [--precision single|double]

--rearrlimit stops the search after that many rearrangements (the first part of the run, for
quicker pairs). Not part of the test suite; run it on one processor (taskset) and give it the
load average it ran at when you report its figures.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIM100 = os.path.join(HERE, "..", "..", "shared", "data", "bench", "sim100x1000.nex")
# The speed bench's fixed parameters, so that the search timed is its fixed100.
from likelihood_speed_bench import FIXED_RATES, FIXED_SHAPE  # noqa: E402


def processor_time(vokr, work):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([vokr, "-n", "run.nex"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=1800)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("first")
    ap.add_argument("second")
    ap.add_argument("--pairs", type=int, default=6)
    ap.add_argument("--rearrlimit", type=int, default=0)
    ap.add_argument("--precision", choices=("single", "double"), default="single")
    opts = ap.parse_args()
    builds = [os.path.abspath(opts.first), os.path.abspath(opts.second)]
    work = tempfile.mkdtemp(prefix="vokr-builds-bench-")
    try:
        shutil.copy(SIM100, os.path.join(work, "sim100x1000.nex"))
        rates = " ".join(f"{r}" for r in FIXED_RATES)
        limit = f" rearrlimit={opts.rearrlimit}" if opts.rearrlimit else ""
        with open(os.path.join(work, "run.nex"), "w") as f:
            f.write("#nexus\nbegin vokr;\nset criterion=likelihood;\nexecute sim100x1000.nex;\n"
                    f"lset nst=6 rmatrix=({rates}) basefreq=empirical rates=gamma shape={FIXED_SHAPE} ncat=4 "
                    f"pinvar=0 nthreads=1 precision={opts.precision};\n"
                    f"hsearch start=stepwise swap=SPR{limit};\nquit;\nend;\n")
        times = [[], []]
        load = os.getloadavg()[0]
        for i in range(opts.pairs):
            order = (0, 1) if i % 2 == 0 else (1, 0)
            for b in order:
                times[b].append(processor_time(builds[b], work))
            print(f"pair {i + 1}: {times[0][-1]:.2f} s / {times[1][-1]:.2f} s", flush=True)
        quicker = sum(1 for a, b in zip(*times) if b < a)
        print(f"first  {' '.join(f'{t:.2f}' for t in times[0])} (median {statistics.median(times[0]):.3f} s)")
        print(f"second {' '.join(f'{t:.2f}' for t in times[1])} (median {statistics.median(times[1]):.3f} s)")
        print(f"second quicker in {quicker} of {opts.pairs} pairs; load average {load:.1f} before, "
              f"{os.getloadavg()[0]:.1f} after")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
