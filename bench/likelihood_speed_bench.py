#!/usr/bin/env python3
"""Times likelihood scoring and searches with estimated parameters beside IQ-TREE and RAxML.

Each workload runs `vokr -n` and the peer programs on the same data, interleaved, several
times (--repeats), timed from outside; it prints the median wall time of each, the ratio
vokr / peer and the -lnL each reached. One thread everywhere unless the workload says
otherwise. Workloads (--only picks some):

    lscores100   lscores, GTR+G4 (rates, shape, lengths estimated), true tree of sim100x1000;
                 IQ-TREE -te, RAxML -f e
    lscores500   the same on sim500x2000 (IQ-TREE -te only)
    threads500   lscores on sim500x2000 with 1 and 4 threads (vokr alone; reports the load,
                 and each allowed processor's speed alone and all at once before and after,
                 since a processor that the host shares runs a thread at half speed)
    hsearch11    hsearch, GTR+G4 with rates and shape estimated, zakonEtAl2006 (11 taxa);
                 IQ-TREE's whole search
    hsearch14    the same on phangorn's primates (14 taxa)
    hsearchRana  the same on rana (64 taxa); IQ-TREE's default search
    hsearchRanaNj  hsearch start=nj on rana: the one TBR climb from the neighbour-joining
                 tree, which reaches IQ-TREE's -lnL (the default climb, from the stepwise
                 tree, ends on another local optimum); IQ-TREE's default search
    hsearchRanaReps  hsearch addSeq=random nreps=5 rseed=1 on rana: five climbs from
                 random-addition trees (two of the five reach IQ-TREE's tree); the same peer
    fixed100     hsearch start=stepwise swap=SPR with the GTR+G4 parameters fixed (at the
                 estimates on the true tree), sim100x1000; IQ-TREE -fast and RAxML with
                 the same model

Not part of the test suite. The peers are the Debian packages iqtree (iqtree2) and raxml
(its threaded binaries, run with one thread); bench/setup_peers.sh installs them.

    bench/likelihood_speed_bench.py path/to/vokr [--only NAME ...] [--repeats N]
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.join(HERE, "..", "..", "shared", "data")
BENCH_DATA = os.path.join(SHARED, "bench")
TEST_DATA = os.path.join(HERE, "..", "tests", "data")

GTR_G4 = "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0"
# The GTR+G4 estimates of vokr on the true tree of sim100x1000 (double precision).
FIXED_RATES = (1.13834, 4.34212, 1.13272, 1.07440, 4.74900)
FIXED_SHAPE = 0.452169


def read_nexus_matrix(path):
    """(name, sequence) pairs of a non-interleaved NEXUS matrix."""
    text = open(path).read()
    block = re.search(r"\bmatrix\b(.*?);", text, re.S | re.I).group(1)
    block = re.sub(r"\[.*?\]", "", block, flags=re.S)
    rows = []
    for line in block.strip().splitlines():
        m = re.match(r"\s*('([^']*)'|\S+)\s+(.*)$", line)
        if m:
            name = (m.group(2) if m.group(2) is not None else m.group(1)).replace(" ", "_")
            rows.append((name, "".join(m.group(3).split())))
    return rows


def write_phylip(rows, path):
    with open(path, "w") as f:
        f.write(f"{len(rows)} {len(rows[0][1])}\n")
        for name, seq in rows:
            f.write(f"{name} {seq}\n")


# The last run's processor time (user + system of the child): on a loaded machine the wall
# time of a one-thread run mostly measures the other users.
last_cpu = [0.0]


def timed(argv, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    last_cpu[0] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, proc.stdout + proc.stderr


def vokr_run(vokr, work, body):
    path = os.path.join(work, "bench.nex")
    with open(path, "w") as f:
        f.write("#nexus\nbegin vokr;\nset criterion=likelihood;\n" + body + "quit;\nend;\n")
    seconds, out = timed([vokr, "-n", path], work)
    found = re.findall(r"-ln L\s+([\d.]+)", out) or re.findall(r"Score of best tree\(s\) found = \x08?([\d.]+)", out)
    return seconds, float(found[-1]) if found else float("nan")


def iqtree_run(work, phylip, extra, tag):
    for f in os.listdir(work):
        if f.startswith(tag + "."):
            os.remove(os.path.join(work, f))
    seconds, out = timed(["iqtree2", "-s", phylip, "-nt", "1", "-redo", "-pre", tag, "-quiet"] + extra, work)
    report = os.path.join(work, tag + ".iqtree")
    lnl = float("nan")
    if os.path.exists(report):
        m = re.search(r"Log-likelihood of the tree: (-[\d.]+)", open(report).read())
        if m:
            lnl = -float(m.group(1))
    return seconds, lnl


def raxml_binary():
    for name in ("raxmlHPC-PTHREADS-AVX", "raxmlHPC-PTHREADS-SSE3", "raxmlHPC-PTHREADS"):
        if shutil.which(name):
            return name
    return None


def raxml_run(work, phylip, extra, tag):
    for f in os.listdir(work):
        if f.endswith("." + tag):
            os.remove(os.path.join(work, f))
    # The Debian raxmlHPC is a wrapper that starts a thread per core: the threaded binary is
    # called with one thread instead.
    seconds, out = timed([raxml_binary(), "-T", "1", "-s", phylip, "-n", tag, "-m", "GTRGAMMA", "-p", "1"] + extra,
                         work)
    m = re.findall(r"(?:Final GAMMA\s+likelihood|Final GAMMA-based Score of best tree|Likelihood)\s*:?\s*(-[\d.]+)",
                   out)
    info = os.path.join(work, "RAxML_info." + tag)
    if not m and os.path.exists(info):
        m = re.findall(r"(?:likelihood|Score of best tree)[^-\n]*(-[\d.]+)", open(info).read())
    return seconds, -float(m[-1]) if m else float("nan")


# A fixed loop of the interpreter's, in one processor's caches: its time measures the
# processor's speed, not the memory's.
SPEED_LOOP = "import time\nt = time.perf_counter()\nx = 0\nfor i in range(3000000): x += i * i % 7\nprint(time.perf_counter() - t)"


def processor_speeds():
    """The speed loop's time on each processor the bench may use, alone (one after the other)
    and all at once, each against the quickest alone: a thread group waits for its slowest member,
    so 4 x (quickest alone / slowest at once) bounds what 4 threads can gain here."""
    cpus = sorted(os.sched_getaffinity(0))

    def start(cpu):
        return subprocess.Popen(["python3", "-c", SPEED_LOOP], stdout=subprocess.PIPE, text=True,
                                preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))

    alone = [float(start(c).communicate()[0]) for c in cpus]
    procs = [start(c) for c in cpus]
    together = [float(p.communicate()[0]) for p in procs]
    best = min(alone)
    return (f"processors {','.join(map(str, cpus))}: alone " + " ".join(f"{t / best:.2f}" for t in alone) +
            ", all at once " + " ".join(f"{t / best:.2f}" for t in together) +
            f" (times the quickest alone; lock-step bound {len(cpus) * best / max(together):.2f}x)")


def compare(name, vokr_side, peers, repeats):
    """Interleaved runs: vokr_side and each peer are () -> (seconds, -lnL). Prints the median
    wall and processor times and the ratios vokr / peer of each."""
    times, cpus, scores = {"vokr": []}, {"vokr": []}, {"vokr": None}
    for label, _ in peers:
        times[label], cpus[label], scores[label] = [], [], None
    for _ in range(repeats):
        for label, run in [("vokr", vokr_side)] + peers:
            s, v = run()
            times[label].append(s)
            cpus[label].append(last_cpu[0])
            scores[label] = v
    vt, vc = statistics.median(times["vokr"]), statistics.median(cpus["vokr"])
    line = f"{name:<12} vokr {vt:7.2f} s wall {vc:7.2f} s cpu  -lnL {scores['vokr']:.4f}"
    for label, _ in peers:
        pt, pc = statistics.median(times[label]), statistics.median(cpus[label])
        line += (f" | {label} {pt:7.2f} s wall {pc:7.2f} s cpu  -lnL {scores[label]:.4f}"
                 f"  ratio {vt / pt:5.2f} wall {vc / pc:5.2f} cpu")
    print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vokr")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--repeats", type=int, default=3)
    opts = ap.parse_args()
    vokr = os.path.abspath(opts.vokr)
    have_iq = shutil.which("iqtree2") is not None
    have_raxml = raxml_binary() is not None
    work = tempfile.mkdtemp(prefix="vokr-likelihood-bench-")
    try:
        def data(name, source):
            target = os.path.join(work, name)
            shutil.copy(source, target)
            return target

        sim100 = data("sim100.nex", os.path.join(BENCH_DATA, "sim100x1000.nex"))
        tree100 = data("sim100.tre", os.path.join(BENCH_DATA, "sim100x1000.true.tre"))
        sim500 = data("sim500.nex", os.path.join(BENCH_DATA, "sim500x2000.nex"))
        tree500 = data("sim500.tre", os.path.join(BENCH_DATA, "sim500x2000.true.tre"))
        zakon = data("zakon.nex", os.path.join(SHARED, "zakonEtAl2006.11tax.nex"))
        rana = data("rana.nex", os.path.join(SHARED, "rana.nex"))
        primates = data("primates.nex", os.path.join(TEST_DATA, "primates14.nex"))
        phy = {}
        for key, path in [("sim100", sim100), ("sim500", sim500), ("zakon", zakon), ("rana", rana),
                          ("primates", primates)]:
            phy[key] = os.path.join(work, key + ".phy")
            write_phylip(read_nexus_matrix(path), phy[key])

        def want(name):
            return not opts.only or name in opts.only

        def lscores(nex, tre, threads=1):
            return lambda: vokr_run(vokr, work, f"execute {os.path.basename(nex)};\n"
                                    f"gettrees file={os.path.basename(tre)};\n"
                                    f"lset {GTR_G4} nthreads={threads};\nlscores;\n")

        def hsearch(nex, options=""):
            return lambda: vokr_run(vokr, work, f"execute {os.path.basename(nex)};\nlset {GTR_G4} nthreads=1;\n"
                                    f"hsearch{options};\n")

        for key, nex, tre, short in [("lscores100", sim100, tree100, "sim100"),
                                     ("lscores500", sim500, tree500, "sim500")]:
            if not want(key):
                continue
            peers = []
            if have_iq:
                peers.append(("IQ-TREE -te", lambda s=short, t=tre: iqtree_run(
                    work, phy[s], ["-te", t, "-m", "GTR+G4"], "te")))
            if have_raxml and key == "lscores100":
                peers.append(("RAxML -f e", lambda t=tre: raxml_run(work, phy["sim100"], ["-f", "e", "-t", t], "fe")))
            compare(key, lscores(nex, tre), peers, opts.repeats)

        if want("threads500"):
            speeds_before = processor_speeds()
            load = os.getloadavg()[0]
            # Interleaved, so that a change of load falls on both alike.
            one, four = [], []
            for _ in range(opts.repeats):
                one.append(lscores(sim500, tree500, 1)())
                four.append(lscores(sim500, tree500, 4)())
            a, b = statistics.median(t for t, _ in one), statistics.median(t for t, _ in four)
            print(f"threads500   1 thread {a:.2f} s, 4 threads {b:.2f} s: {a / b:.2f}x "
                  f"(load average {load:.1f} before, {os.getloadavg()[0]:.1f} after); "
                  f"-lnL {one[-1][1]:.4f} / {four[-1][1]:.4f}", flush=True)
            print(f"             before: {speeds_before}\n             after:  {processor_speeds()}", flush=True)

        for key, nex, short, options in [("hsearch11", zakon, "zakon", ""),
                                         ("hsearch14", primates, "primates", ""),
                                         ("hsearchRana", rana, "rana", ""),
                                         ("hsearchRanaNj", rana, "rana", " start=nj"),
                                         ("hsearchRanaReps", rana, "rana", " addSeq=random nreps=5 rseed=1")]:
            if not want(key):
                continue
            peers = [("IQ-TREE", lambda s=short: iqtree_run(work, phy[s], ["-m", "GTR+G4"], "hs"))] if have_iq else []
            compare(key, hsearch(nex, options), peers, opts.repeats)

        if want("fixed100"):
            rates = " ".join(f"{r}" for r in FIXED_RATES)
            body = (f"execute {os.path.basename(sim100)};\nlset nst=6 rmatrix=({rates}) basefreq=empirical "
                    f"rates=gamma shape={FIXED_SHAPE} ncat=4 pinvar=0 nthreads=1;\n"
                    "hsearch start=stepwise swap=SPR;\n")
            model = "GTR{%s,1}+F+G4{%s}" % (",".join(f"{r}" for r in FIXED_RATES), FIXED_SHAPE)
            peers = []
            if have_iq:
                peers.append(("IQ-TREE -fast", lambda: iqtree_run(work, phy["sim100"], ["-m", model, "-fast"], "fast")))
            if have_raxml:
                peers.append(("RAxML", lambda: raxml_run(work, phy["sim100"], [], "rx")))
            compare("fixed100", lambda: vokr_run(vokr, work, body), peers, opts.repeats)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
