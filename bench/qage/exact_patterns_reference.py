#!/usr/bin/python3
"""Independent site-pattern probabilities of a rooted four-taxon species tree under the
multispecies coalescent with Jukes-Cantor mutation, by numerical integration over the
coalescence times (Gauss-Legendre inside species branches, Gauss-Laguerre in the root
population) of the joint conditional-likelihood tensor of the lineages.

Usage: exact_patterns_reference.py shape x y z theta [nodes]
  shape: caterpillar ((((a,b),c),d), x = age of (a,b), y = age of (a,b,c), z = root)
         or balanced (((a,b),(c,d)), x = age of (a,b), y = age of (c,d), z = root)
Prints the 256 probabilities, pattern index 64 s(d) + 16 s(c) + 4 s(a) + s(b).
Ages are in coalescent units (2N generations), theta = 4 N mu, so a branch of T units
carries theta T / 2 expected substitutions per site.
"""
import itertools
import sys

import numpy as np

THETA = None
LEG = None
LAG = None


def transition(units):
    length = THETA * units / 2.0
    e = np.exp(-4.0 * length / 3.0)
    same, diff = 0.25 + 0.75 * e, 0.25 - 0.25 * e
    return np.full((4, 4), diff) + np.eye(4) * (same - diff)


def propagate(tensor, axes, units):
    """Moves the lineages on the given axes up by a time span."""
    if units <= 0:
        return tensor
    p = transition(units)
    for ax in axes:
        tensor = np.moveaxis(np.tensordot(p, tensor, axes=([1], [ax])), 0, ax)
    return tensor


def merge(tensor, keys, i, j):
    """Joins lineages i and j (axes) into one lineage on axis i; drops axis j."""
    t = np.diagonal(tensor, axis1=i, axis2=j)  # the diagonal goes last
    i2 = i if i < j else i - 1
    t = np.moveaxis(t, -1, i2)
    new_keys = list(keys)
    new_keys[i] = keys[i] | keys[j]
    del new_keys[j]
    return t, new_keys


def epoch(tensor, keys, pop, start, end):
    """Coalescence among the lineages pop (their key sets) from start to end (None: for ever).
    Returns a list of (tensor, keys) whose sum is the expectation."""
    axes = [keys.index(k) for k in pop]
    k = len(pop)
    if k < 2:
        if end is None:
            return [(tensor, keys)]
        return [(propagate(tensor, axes, end - start), keys)]
    rate = k * (k - 1) / 2.0
    out = []
    if end is not None:
        out.append((np.exp(-rate * (end - start)) * propagate(tensor, axes, end - start), keys))
        half = (end - start) / 2.0
        nodes = start + half * (LEG[0] + 1.0)
        weights = half * LEG[1] * rate * np.exp(-rate * (nodes - start))
    else:
        nodes = start + LAG[0] / rate
        weights = LAG[1]
    pairs = list(itertools.combinations(range(k), 2))
    for t, w in zip(nodes, weights):
        moved = propagate(tensor, axes, t - start)
        for a, b in pairs:
            m, mkeys = merge(moved, keys, keys.index(pop[a]), keys.index(pop[b]))
            rest = [p for idx, p in enumerate(pop) if idx not in (a, b)] + [pop[a] | pop[b]]
            for tt, kk in epoch(m, mkeys, rest, t, end):
                out.append((w / len(pairs) * tt, kk))
    return combine(out)


def combine(items):
    sums = {}
    for t, keys in items:
        key = tuple(keys)
        if key in sums:
            sums[key] = sums[key] + t
        else:
            sums[key] = t
    return [(t, list(k)) for k, t in sums.items()]


def initial():
    # Four tip lineages, tensor over (top states of a, b, c, d) and (tip states a, b, c, d).
    t = np.zeros((4,) * 8)
    for s in itertools.product(range(4), repeat=4):
        t[s + s] = 1.0
    keys = [frozenset('a'), frozenset('b'), frozenset('c'), frozenset('d')]
    return t, keys


def pattern_probabilities(shape, x, y, z):
    t, keys = initial()
    A, B, C, D = keys
    states = []
    if shape == 'caterpillar':
        # a and b alone up to x, then together; c joins at y, d at z.
        t = propagate(t, [0, 1], x)
        t = propagate(t, [2], y)
        t = propagate(t, [3], z)
        for t1, k1 in epoch(t, keys, [A, B], x, y):
            pop = [k for k in k1 if k & (A | B)] + [C]
            for t2, k2 in epoch(t1, k1, pop, y, z):
                pop = list(k2)
                states += epoch(t2, k2, pop, z, None)
    else:
        t = propagate(t, [0, 1], x)
        t = propagate(t, [2, 3], y)
        for t1, k1 in epoch(t, keys, [A, B], x, z):
            for t2, k2 in epoch(t1, k1, [C, D], y, z):
                states += epoch(t2, k2, list(k2), z, None)
    total = None
    for tensor, k in states:
        assert len(k) == 1
        p = np.tensordot(np.full(4, 0.25), tensor, axes=([0], [0]))  # axes a, b, c, d
        total = p if total is None else total + p
    # Index 64 s(d) + 16 s(c) + 4 s(a) + s(b).
    return np.transpose(total, (3, 2, 0, 1)).reshape(256)


def main():
    global THETA, LEG, LAG
    shape = sys.argv[1]
    x, y, z, THETA = map(float, sys.argv[2:6])
    n = int(sys.argv[6]) if len(sys.argv) > 6 else 24
    LEG = np.polynomial.legendre.leggauss(n)
    LAG = np.polynomial.laguerre.laggauss(n)
    p = pattern_probabilities(shape, x, y, z)
    for v in p:
        print('%.15e' % v)


if __name__ == '__main__':
    main()
