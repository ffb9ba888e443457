#!/usr/bin/python3
"""Monte Carlo check of the exact site-pattern probabilities of a rooted four-taxon species
tree: SITES sites simulated under the multispecies coalescent with Jukes-Cantor mutation
(numpy, vectorised over sites), their 256 pattern counts compared with the probabilities of
the numerical integration in exact_patterns_reference.py (which the unit tests tie to qAge's
closed formulas to 1e-9) by a chi-square test over the pattern classes and the largest
standardised difference of the 256 patterns.

Usage: monte_carlo_patterns.py shape x y z theta SITES SEED
"""
import math
import subprocess
import sys
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def populations(shape, x, y, z):
    """(member tips, start, end) of every species branch in time order; the root last."""
    if shape == 'caterpillar':
        return [((0, 1), x, y), ((0, 1, 2), y, z), ((0, 1, 2, 3), z, math.inf)]
    return [((0, 1), x, z), ((2, 3), y, z), ((0, 1, 2, 3), z, math.inf)]


def simulate(shape, x, y, z, theta, n, rng):
    label = np.tile(np.arange(4), (n, 1))          # the node holding each tip's lineage
    parent = np.full((n, 7), -1)
    time = np.zeros((n, 7))
    nextnode = np.full(n, 4)
    rows = np.arange(n)
    for members, start, end in populations(shape, x, y, z):
        t = np.full(n, start)
        for _ in range(3):
            lab = label[:, list(members)]
            srt = np.sort(lab, axis=1)
            first = np.concatenate([np.ones((n, 1), bool), np.diff(srt, axis=1) != 0], axis=1)
            k = first.sum(axis=1)
            rate = k * (k - 1) / 2.0
            live = rate > 0
            t = np.where(live, t + rng.exponential(1.0, n) / np.where(live, rate, 1.0), t)
            happen = live & (t < end)
            if not happen.any():
                break
            # Two distinct lineages, every pair equally likely.
            kk = np.maximum(k, 2)
            r1 = rng.integers(0, kk)
            r2 = rng.integers(0, kk - 1)
            r2 = r2 + (r2 >= r1)
            ordinal = np.cumsum(first, axis=1) - 1
            li = srt[rows, np.argmax(first & (ordinal == r1[:, None]), axis=1)]
            lj = srt[rows, np.argmax(first & (ordinal == r2[:, None]), axis=1)]
            idx = rows[happen]
            node = nextnode[idx]
            parent[idx, li[happen]] = node
            parent[idx, lj[happen]] = node
            time[idx, node] = t[happen]
            for tip in range(4):
                merged = (label[idx, tip] == li[happen]) | (label[idx, tip] == lj[happen])
                label[idx[merged], tip] = node[merged]
            nextnode[idx] += 1
    # States from the root (node 6) down.
    state = np.zeros((n, 7), dtype=np.int64)
    state[:, 6] = rng.integers(0, 4, n)
    for node in range(5, -1, -1):
        p = parent[:, node]
        length = theta * (time[rows, p] - time[:, node]) / 2.0
        change = rng.random(n) < 0.75 * (1.0 - np.exp(-4.0 * length / 3.0))
        shift = rng.integers(1, 4, n)
        state[:, node] = np.where(change, (state[rows, p] + shift) % 4, state[rows, p])
    s = state[:, :4]
    return 64 * s[:, 3] + 16 * s[:, 2] + 4 * s[:, 0] + s[:, 1]


def arrangement(p):
    states = [(p >> 6) & 3, (p >> 4) & 3, (p >> 2) & 3, p & 3]
    seen = []
    out = ''
    for s in states:
        if s not in seen:
            seen.append(s)
        out += 'xyzq'[seen.index(s)]
    return out


def main():
    shape = sys.argv[1]
    x, y, z, theta = map(float, sys.argv[2:6])
    sites, seed = int(sys.argv[6]), int(sys.argv[7])
    ref = subprocess.run(['/usr/bin/python3', os.path.join(HERE, 'exact_patterns_reference.py'), shape,
                          str(x), str(y), str(z), str(theta), '16'], capture_output=True, text=True,
                         check=True).stdout
    expected = np.array([float(v) for v in ref.split()])
    rng = np.random.default_rng(seed)
    counts = np.zeros(256)
    chunk = 1000000
    done = 0
    while done < sites:
        m = min(chunk, sites - done)
        counts += np.bincount(simulate(shape, x, y, z, theta, m, rng), minlength=256)
        done += m
    # Patterns pooled by their arrangement of equal states (15 classes).
    classes = {}
    for p in range(256):
        classes.setdefault(arrangement(p), []).append(p)
    chi2 = 0.0
    for a, ps in classes.items():
        e = sites * expected[ps].sum()
        chi2 += (counts[ps].sum() - e) ** 2 / e
    z256 = (counts - sites * expected) / np.sqrt(sites * expected * (1 - expected))
    print('%s x=%g y=%g z=%g theta=%g, %d sites: sum of probabilities %.15f' % (shape, x, y, z, theta, sites,
                                                                                 expected.sum()))
    print('chi-square over the 15 arrangements = %.2f on 14 df; largest |z| of the 256 patterns = %.2f'
          % (chi2, np.abs(z256).max()))


if __name__ == '__main__':
    main()
