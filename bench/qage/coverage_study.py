#!/usr/bin/python3
"""Coverage of qAge's bootstrap intervals on data simulated with known node ages and theta.

Each replicate simulates an 8-species tree with 4 lineages per species (simulate_msc_jc.py:
DendroPy contained-coalescent gene trees, one per site, and a Jukes-Cantor step), runs
`qAge bootstrap=standard nreps=100` with uniform priors (composite likelihood), and checks for
theta and every node age whether the estimate lies inside its interval and whether the
interval covers the true value.

Usage: coverage_study.py VOKR REPLICATES SITES WORKERS OUTDIR [FIRST_SEED]
(replicate k uses seed k; FIRST_SEED resumes a study at that replicate)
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


def main():
    vokr, replicates, sites, workers, outdir = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    first = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    os.makedirs(outdir, exist_ok=True)
    jobs = [(vokr, seed, sites, outdir) for seed in range(first, replicates + 1)]
    covered = {'theta': 0}
    inside = {'theta': 0}
    for clade in TRUE_AGES:
        covered[clade] = inside[clade] = 0
    done = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        for seed, (theta, ages) in pool.map(replicate, jobs):
            done += 1
            line = 'replicate %2d: theta %.5f (%.5f - %.5f)' % (seed, *theta)
            covered['theta'] += theta[1] <= THETA <= theta[2]
            inside['theta'] += theta[1] <= theta[0] <= theta[2]
            for clade, truth in TRUE_AGES.items():
                est, low, high = ages[clade]
                covered[clade] += low <= truth <= high
                inside[clade] += low <= est <= high
                line += '  %s %.3f (%.3f-%.3f)' % (''.join(sorted(clade)), est, low, high)
            print(line, flush=True)
    print('\nquantity   true value   estimate inside its interval   interval covers the truth  (of %d)' % done)
    print('theta      %10.4f   %28d   %25d' % (THETA, inside['theta'], covered['theta']))
    for clade, truth in TRUE_AGES.items():
        print('%-10s %10.4f   %28d   %25d' % (''.join(sorted(clade)), truth, inside[clade], covered[clade]))


if __name__ == '__main__':
    main()
