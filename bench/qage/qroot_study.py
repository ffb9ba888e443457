#!/usr/bin/python3
"""How often qRoot roots a simulated species tree correctly.

Each replicate simulates DNA on an 8-species tree with one lineage per species
(simulate_msc_jc.py: DendroPy contained-coalescent gene trees and a Jukes-Cantor step), derootes
the true tree, runs qRoot by Z tests and by BIC, saves the rooted trees and checks that the root
splits the species into the two true halves.

Usage: qroot_study.py VOKR REPLICATES SITES WORKERS OUTDIR
"""
import concurrent.futures
import os
import subprocess
import sys

import dendropy

HERE = os.path.dirname(os.path.abspath(__file__))
SPECIES = "(((A:0.3,B:0.3):0.4,(C:0.5,D:0.5):0.2):0.5,((E:0.2,F:0.2):0.6,(G:0.6,H:0.6):0.2):0.4);"
TRUE_ROOT = {frozenset('ABCD'), frozenset('EFGH')}
METHODS = ['Ztest', 'BIC']


def root_split(path):
    tree = dendropy.Tree.get(path=path, schema='nexus', rooting='force-rooted')
    return {frozenset(leaf.taxon.label for leaf in child.leaf_iter()) for child in tree.seed_node.child_nodes()}


def replicate(args):
    vokr, seed, sites, outdir = args
    data = os.path.join(outdir, 'root%02d.nex' % seed)
    subprocess.run(['/usr/bin/python3', os.path.join(HERE, 'simulate_msc_jc.py'), SPECIES, '1', str(sites), '0.01',
                    str(seed), data], check=True)
    results = {}
    for method in METHODS:
        trees = os.path.join(outdir, 'root%02d_%s.tre' % (seed, method))
        commands = os.path.join(outdir, 'root%02d_%s.cmd' % (seed, method))
        with open(commands, 'w') as f:
            f.write('#NEXUS\nexecute %s;\nbegin vokr;\n  derootTrees;\n  qRoot method=%s;\n'
                    '  saveTrees file=%s replace;\n  quit;\nend;\n' % (data, method, trees))
        subprocess.run([vokr, '-n', commands], capture_output=True, check=True)
        results[method] = root_split(trees) == TRUE_ROOT
    os.remove(data)
    return seed, results


def main():
    vokr, replicates, sites, workers, outdir = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    os.makedirs(outdir, exist_ok=True)
    correct = {m: 0 for m in METHODS}
    done = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        for seed, results in pool.map(replicate, [(vokr, s, sites, outdir) for s in range(1, replicates + 1)]):
            done += 1
            for m in METHODS:
                correct[m] += results[m]
            print('replicate %2d: %s' % (seed, '  '.join('%s %s' % (m, 'right' if results[m] else 'WRONG') for m in METHODS)),
                  flush=True)
    for m in METHODS:
        print('%-6s rooted correctly in %d of %d replicates' % (m, correct[m], done))


if __name__ == '__main__':
    main()
