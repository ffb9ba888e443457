#!/usr/bin/env python3
# Hand check of modProject on replicase.nex (standard code), independent of vokr: codon counts
# from the raw matrix, empirical frequencies with one pseudo-count per unseen sense codon,
# F1x4 and F3x4, and CF3x4 solved by fixed-point iteration of
#   p_l(k) = observed_l(k) (1 - S) / (1 - M_l(k)),
# then the correction term, compared with vokr's printed table.
# Run by hand: vokr -n commands.nex > out.txt; python3 modproject_check.py out.txt.  The table
# agreed in every printed digit and the correction term in all ten (-2497.341148).  The test
# suite does not run it.
import re, sys, math
txt = re.sub(r'\[.*?\]', '', open('replicase.nex').read(), flags=re.S)
rows = [''.join(l.split()[1:]).upper().replace('U', 'T')
        for l in re.search(r'matrix(.*?);', txt, re.S | re.I).group(1).strip().split('\n') if l.split()]
B = "ACGT"; TB = "TCAG"; STD = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
aa = {a + b + c: STD[16 * TB.index(a) + 4 * TB.index(b) + TB.index(c)] for a in B for b in B for c in B}
codons = [a + b + c for a in B for b in B for c in B]
counts = [{c: 0 for c in codons} for _ in rows]
for r, s in zip(counts, rows):
    for i in range(0, len(s), 3):
        if s[i:i + 3] in r: r[s[i:i + 3]] += 1
tot = {c: sum(r[c] for r in counts) or (0 if aa[c] == '*' else 1) for c in codons}
T = sum(tot.values()); emp = {c: tot[c] / T for c in codons}
pos = [[sum(emp[c] for c in codons if c[l] == b) for b in B] for l in range(3)]
q = [sum(pos[l][k] for l in range(3)) / 3 for k in range(4)]
stops = [c for c in codons if aa[c] == '*']
def prod(p, c): return p[0][B.index(c[0])] * p[1][B.index(c[1])] * p[2][B.index(c[2])]
p = [row[:] for row in pos]
for _ in range(2000):
    S = sum(prod(p, s) for s in stops)
    M = [[0] * 4 for _ in range(3)]
    for s in stops:
        b = [B.index(x) for x in s]
        M[0][b[0]] += p[1][b[1]] * p[2][b[2]]; M[1][b[1]] += p[0][b[0]] * p[2][b[2]]; M[2][b[2]] += p[0][b[0]] * p[1][b[1]]
    p = [[pos[l][k] * (1 - S) / (1 - M[l][k]) for k in range(4)] for l in range(3)]
    p = [[x / sum(row) for x in row] for row in p]
def norm(f):
    s = 1 - sum(f(c) for c in stops); return {c: f(c) / s for c in codons}
f1 = norm(lambda c: q[B.index(c[0])] * q[B.index(c[1])] * q[B.index(c[2])])
f3 = norm(lambda c: prod(pos, c)); cf = norm(lambda c: prod(p, c))
aacf = {}
for c in codons: aacf[aa[c]] = aacf.get(aa[c], 0) + cf[c]
corr = sum(r[c] * math.log(cf[c] / aacf[aa[c]]) for r in counts for c in codons if r[c] and aa[c] != '*')
out = open(sys.argv[1]).read()
for c in codons:
    m = re.search(r'^  %s   \S(.*)$' % c, out, re.M)
    vals = m.group(1).split()
    exp = ['%.5f' % emp[c]] + (['0.00000'] * 3 if aa[c] == '*' else ['%.5f' % f1[c], '%.5f' % f3[c], '%.5f' % cf[c]])
    assert vals == exp, (c, vals, exp)
printed = float(re.search(r'DNA/codon models = (\S+)', out).group(1))
print('table agrees; correction term', printed, 'vs', '%.10g' % corr)
