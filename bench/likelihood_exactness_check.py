#!/usr/bin/env python3
"""Checks that a change of the likelihood code leaves every result the same: runs two builds
of vokr (the reference and the changed one) on the same work and compares what they print
(times, dates and paths aside) and the files they write, byte by byte (the date a tree file is
stamped with and the run's directory aside).

    bench/likelihood_exactness_check.py REFERENCE_VOKR CHANGED_VOKR [--only NAME ...] [--jobs N]

Work (--only picks some):

    fixed100     hsearch start=stepwise swap=SPR with the GTR+G4 parameters fixed, sim100x1000
                 (the speed bench's fixed100, and the same in double precision), the saved
                 tree with its lengths
    sites100     lscores with the site likelihoods, GTR+G4 estimated, true tree of sim100x1000,
                 single and double precision, 1 and 4 threads
    sites500     the same on sim500x2000
    hsearch11    hsearch, GTR+G4 with rates and shape estimated, zakonEtAl2006 (examples/),
                 the saved trees with their lengths
    hsearch14    the same on primates14

Not part of the test suite; the runs go on in parallel (--jobs, 4 by default), so keep the
processors it runs on to those you may use (taskset). Prints one line a run and exits 1 when
anything differs. Progress meters are left out of the comparison: whether one is shown depends
on how long the run takes on the clock.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "shared", "data")
BENCH_DATA = os.path.join(SHARED, "bench")
TEST_DATA = os.path.join(HERE, "..", "tests", "data")
EXAMPLES = os.path.join(HERE, "..", "examples")

# The speed bench's model settings, so that the work checked is the work timed.
from likelihood_speed_bench import FIXED_RATES, FIXED_SHAPE, GTR_G4  # noqa: E402

# Lines that differ from run to run whatever the computation: times, dates, paths.
VOLATILE = re.compile(r"(\bsecs?\b|second|[Tt]ime|elapsed|\d+:\d\d:\d\d|\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\b|/tmp/)")
# A progress meter's bar: the meter is shown only when the work takes long enough on the clock.
METER_BAR = re.compile(r"^\[#*\s*\]\s+[\d.]+%")


def without_meters(lines):
    """The lines without progress meters (a blank line, the title, a blank line, the bar)."""
    out = []
    for line in lines:
        if METER_BAR.match(line):
            if len(out) >= 3 and out[-3] == "" and out[-2].endswith("...") and out[-1] == "":
                del out[-3:]
            continue
        out.append(line)
    return out


# The date a tree file is stamped with, and the run's own directory named in it.
SAVED_STAMP = re.compile(rb"\[Treefile saved [^\]]*\]|/tmp/vokr-exactness-[A-Za-z0-9_]+")


def work_items():
    sim100 = os.path.join(BENCH_DATA, "sim100x1000.nex")
    tree100 = os.path.join(BENCH_DATA, "sim100x1000.true.tre")
    sim500 = os.path.join(BENCH_DATA, "sim500x2000.nex")
    tree500 = os.path.join(BENCH_DATA, "sim500x2000.true.tre")
    zakon = os.path.join(EXAMPLES, "zakonEtAl2006.11tax.nex")
    primates = os.path.join(TEST_DATA, "primates14.nex")
    items = []
    rates = " ".join(f"{r}" for r in FIXED_RATES)
    for precision in ("", " precision=double"):
        items.append(("fixed100", "fixed100" + ("-double" if precision else ""), [sim100],
                      f"execute sim100x1000.nex;\nlset nst=6 rmatrix=({rates}) basefreq=empirical rates=gamma "
                      f"shape={FIXED_SHAPE} ncat=4 pinvar=0 nthreads=1{precision};\n"
                      "hsearch start=stepwise swap=SPR;\nsavetrees file=out.tre brlens=yes replace=yes;\n"))
    for group, nex, tre in [("sites100", sim100, tree100), ("sites500", sim500, tree500)]:
        for precision in ("single", "double"):
            for threads in (1, 4):
                items.append((group, f"{group}-{precision}-{threads}", [nex, tre],
                              f"execute {os.path.basename(nex)};\ngettrees file={os.path.basename(tre)};\n"
                              f"lset {GTR_G4} precision={precision} nthreads={threads};\n"
                              "lscores sitelikes=yes scorefile=out.scores replace=yes;\n"))
    for group, nex in [("hsearch11", zakon), ("hsearch14", primates)]:
        items.append((group, group, [nex],
                      f"execute {os.path.basename(nex)};\nlset {GTR_G4} nthreads=1;\nhsearch;\n"
                      "savetrees file=out.tre brlens=yes replace=yes;\n"))
    return items


def run(vokr, files, body):
    """(printed lines without the volatile ones, {written file: bytes})."""
    work = tempfile.mkdtemp(prefix="vokr-exactness-")
    try:
        for f in files:
            shutil.copy(f, work)
        with open(os.path.join(work, "run.nex"), "w") as f:
            f.write("#nexus\nbegin vokr;\nset criterion=likelihood;\n" + body + "quit;\nend;\n")
        proc = subprocess.run([vokr, "-n", "run.nex"], cwd=work, capture_output=True, text=True, timeout=1800)
        lines = without_meters([line for line in (proc.stdout + proc.stderr).splitlines()
                                if not VOLATILE.search(line)])
        written = {}
        for name in ("out.tre", "out.scores"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                written[name] = SAVED_STAMP.sub(b"", open(path, "rb").read())
        return lines, written
    finally:
        shutil.rmtree(work, ignore_errors=True)


def summary(lines):
    """The last -lnL and rearrangement count printed, for the report line."""
    text = "\n".join(lines)
    score = re.findall(r"-ln L\s+([\d.]+)", text) or re.findall(r"Score of best tree\(s\) found = \x08?([\d.]+)", text)
    rearr = re.findall(r"Total number of rearrangements tried = ([\d,]+)", text)
    return f"-lnL {score[-1] if score else '?'}" + (f", {rearr[-1]} rearrangements" if rearr else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("reference")
    ap.add_argument("changed")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--jobs", type=int, default=4)
    opts = ap.parse_args()
    items = [i for i in work_items() if not opts.only or i[0] in opts.only]
    builds = [os.path.abspath(opts.reference), os.path.abspath(opts.changed)]
    same = True
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        futures = [[pool.submit(run, b, files, body) for b in builds] for _, _, files, body in items]
        for (_, name, _, _), (ref, new) in zip(items, futures):
            (ref_lines, ref_files), (new_lines, new_files) = ref.result(), new.result()
            problems = []
            if ref_lines != new_lines:
                diff = next((i for i, (a, b) in enumerate(zip(ref_lines, new_lines)) if a != b),
                            min(len(ref_lines), len(new_lines)))
                problems.append(f"output differs from line {diff}: "
                                f"{ref_lines[diff] if diff < len(ref_lines) else '<end>'!r} / "
                                f"{new_lines[diff] if diff < len(new_lines) else '<end>'!r}")
                # A few lines from there on each side, to tell a real difference from an extra message.
                problems.append(f"reference from there: {ref_lines[diff:diff + 6]!r}")
                problems.append(f"changed from there:   {new_lines[diff:diff + 6]!r}")
            if ref_files != new_files:
                problems.append("written files differ: " + ", ".join(
                    k for k in sorted(set(ref_files) | set(new_files)) if ref_files.get(k) != new_files.get(k)))
            if not ref_files:
                problems.append("nothing written")
            same = same and not problems
            sizes = ", ".join(f"{k} {len(v)} bytes" for k, v in sorted(ref_files.items()))
            print(f"{name:<22} {'same' if not problems else 'DIFFERENT'}  ({summary(ref_lines)}; "
                  f"{len(ref_lines)} lines, {sizes})" + "".join("\n    " + p for p in problems), flush=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
