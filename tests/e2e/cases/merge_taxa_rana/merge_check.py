#!/usr/bin/env python3
# Hand check of mergeTaxa choose=first simThreshold=0.99 minKeep=55 on rana.nex, independent
# of vokr: similarity = share of the sites with data in both taxa ('?', '-' and N count as
# missing) whose IUPAC state sets intersect; the most similar pair (first found wins ties)
# is merged while it reaches the threshold, the later taxon deleted.
# Run by hand: python3 merge_check.py, and compare its chains with the list in expected (they
# agreed).  The test suite does not run it.
import re
IUPAC = {'A':'A','C':'C','G':'G','T':'T','U':'T','R':'AG','Y':'CT','M':'AC','K':'GT','S':'CG','W':'AT',
         'H':'ACT','B':'CGT','V':'ACG','D':'AGT'}
txt = re.sub(r'\[.*?\]', '', open('rana.nex').read(), flags=re.S)
rows = []
for line in re.search(r'matrix(.*?);', txt, re.S | re.I).group(1).strip().split('\n'):
    p = line.split()
    if p: rows.append((p[0], ''.join(p[1:]).upper()))
sets = [[set(IUPAC[c]) if c in IUPAC else None for c in s] for _, s in rows]
n = len(rows)
def sim(i, j):
    comp = agree = 0
    for a, b in zip(sets[i], sets[j]):
        if a is None or b is None: continue
        comp += 1; agree += bool(a & b)
    return agree / comp if comp else 1.0
S = {(i, j): sim(i, j) for i in range(n) for j in range(i + 1, n)}
deleted = set(); chains = {}
while n - len(deleted) > 55:
    best = None
    for i in range(n):
        if i in deleted: continue
        for j in range(i + 1, n):
            if j in deleted: continue
            if best is None or S[i, j] > best[0]: best = (S[i, j], i, j)
    if best is None or best[0] < 0.99: break
    _, i, j = best
    deleted.add(j); chains.setdefault(i, []).append(j)
for k in sorted(chains): print(k + 1, [x + 1 for x in chains[k]])
