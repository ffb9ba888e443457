#!/usr/bin/python3
"""Coverage of qAge's bootstrap intervals on data simulated with known node ages and theta.

Each replicate simulates an 8-species tree with 4 lineages per species (simulate_msc_jc.py:
DendroPy contained-coalescent gene trees, one per site, and a Jukes-Cantor step), runs
`qAge bootstrap=standard nreps=100` with uniform priors (composite likelihood), and checks for
theta and every node age whether the estimate lies inside its interval and whether the
interval covers the true value.

Usage: coverage_study.py VOKR REPLICATES SITES WORKERS OUTDIR [FIRST_SEED]
(replicate k uses seed k; FIRST_SEED resumes a study at that replicate)
       coverage_study.py --summarize LOG... (the table of the replicate lines of earlier runs)
"""
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SPECIES = "(((A:0.3,B:0.3):0.4,(C:0.5,D:0.5):0.2):0.5,((E:0.2,F:0.2):0.6,(G:0.6,H:0.6):0.2):0.4);"
THETA = 0.01
# The true node ages by clade.
TRUE_AGES = {
    frozenset('AB'): 0.3, frozenset('CD'): 0.5, frozenset('ABCD'): 0.7,
    frozenset('EF'): 0.2, frozenset('GH'): 0.6, frozenset('EFGH'): 0.8,
    frozenset('ABCDEFGH'): 1.2,
}


def parse(output):
    theta = re.search(r'Estimated theta = (\S+) \(CI = (\S+) - (\S+)\)', output)
    table = output.split('in coalescent units (2N generations)')[1]
    rows = {}
    parent = {}
    tips = {}
    for line in table.splitlines():
        m = re.match(r'^(\w) \((\d+)\)\s+(\d+)\s', line)
        if m:
            tips[m.group(1)] = int(m.group(3))
            continue
        m = re.match(r'^(\d+)\s+(\d+|-)\s+\S+\s+\S+\s+\(\s*\S+ - \s*\S+\)\s+(\S+)\s+(\S+)\s+\(\s*(\S+) - \s*(\S+)\)', line)
        if m:
            node = int(m.group(1))
            parent[node] = None if m.group(2) == '-' else int(m.group(2))
            rows[node] = tuple(float(m.group(k)) for k in (3, 5, 6))
        if line.startswith('Sum'):
            break
    clades = {n: set() for n in rows}
    for tip, p in tips.items():
        while p is not None:
            clades[p].add(tip)
            p = parent[p]
    ages = {frozenset(clades[n]): rows[n] for n in rows}
    return (float(theta.group(1)), float(theta.group(2)), float(theta.group(3))), ages


def replicate(args):
    vokr, seed, sites, outdir = args
    data = os.path.join(outdir, 'rep%02d.nex' % seed)
    subprocess.run(['/usr/bin/python3', os.path.join(HERE, 'simulate_msc_jc.py'), SPECIES, '4', str(sites),
                    str(THETA), str(seed), data], check=True)
    commands = os.path.join(outdir, 'rep%02d.cmd' % seed)
    with open(commands, 'w') as f:
        f.write('#NEXUS\nexecute %s;\nbegin vokr;\n  qAge taxpartition=species bootstrap=standard nreps=100 '
                'bseed=%d tprior=uniform rprior=uniform showTree=no;\n  quit;\nend;\n' % (data, seed))
    out = subprocess.run([vokr, '-n', commands], capture_output=True, text=True).stdout
    os.remove(data)
    return seed, parse(out)


def summarize(paths):
    seen = {}
    for path in paths:
        for line in open(path):
            m = re.match(r'replicate\s+(\d+): theta (\S+) \((\S+) - (\S+)\)(.*)', line)
            if not m:
                continue
            ages = {}
            for clade, est, low, high in re.findall(r'(\w+) (\S+) \((\S+)-(\S+)\)', m.group(5)):
                ages[frozenset(clade)] = (float(est), float(low), float(high))
            seen[int(m.group(1))] = ((float(m.group(2)), float(m.group(3)), float(m.group(4))), ages)
    report(seen.values())


def report(results):
    results = list(results)
    rows = [('theta', THETA, [r[0] for r in results])]
    for clade, truth in TRUE_AGES.items():
        rows.append((''.join(sorted(clade)), truth, [r[1][clade] for r in results]))
    print('quantity   true value   mean estimate   estimate inside its interval   interval covers the truth  (of %d)'
          % len(results))
    for name, truth, values in rows:
        inside = sum(low <= est <= high for est, low, high in values)
        covered = sum(low <= truth <= high for est, low, high in values)
        mean = sum(v[0] for v in values) / max(len(values), 1)
        print('%-10s %10.4f   %13.4f   %28d   %25d' % (name, truth, mean, inside, covered))


def main():
    if sys.argv[1] == '--summarize':
        summarize(sys.argv[2:])
        return
    vokr, replicates, sites, workers, outdir = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    first = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    os.makedirs(outdir, exist_ok=True)
    jobs = [(vokr, seed, sites, outdir) for seed in range(first, replicates + 1)]
    results = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        for seed, (theta, ages) in pool.map(replicate, jobs):
            results.append((theta, ages))
            line = 'replicate %2d: theta %.5f (%.5f - %.5f)' % (seed, *theta)
            for clade in TRUE_AGES:
                est, low, high = ages[clade]
                line += '  %s %.3f (%.3f-%.3f)' % (''.join(sorted(clade)), est, low, high)
            print(line, flush=True)
    print()
    report(results)

if __name__ == '__main__':
    main()
