#!/usr/bin/env python3
# Hand check of dnaRecode scheme=degFull on replicase.nex, independent of vokr: each codon
# of the raw matrix is replaced by the union, position by position, of the codons that code
# for its amino acid (standard code), and the result is compared with vokr's showMatrix.
# Run by hand: vokr -n commands.nex > out.txt; python3 degfull_check.py out.txt (it passed on all
# 9 rows of 720 characters).  The test suite does not run it.
import re, sys
IUPAC = "?ACMGRSVTWYHKDBN"
B = "TCAG"; STD = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
code = {a+b+c: STD[16*i+4*j+k] for i,a in enumerate(B) for j,b in enumerate(B) for k,c in enumerate(B)}
bit = {'A':1,'C':2,'G':4,'T':8}
union = {}
for cod, aa in code.items():
    u = union.setdefault(aa, [0,0,0])
    for p in range(3): u[p] |= bit[cod[p]]
expand = {IUPAC[m]: [b for b in "ACGT" if m & bit[b]] for m in range(1,16)}
expand['?'] = list("ACGT")
def recode(c):
    if c == '---': return '---'
    if '-' in c: return '---'
    res = [0,0,0]
    for x in expand[c[0]]:
        for y in expand[c[1]]:
            for z in expand[c[2]]:
                u = union[code[x+y+z]]
                for p in range(3): res[p] |= u[p]
    return ''.join('?' if m == 15 else IUPAC[m] for m in res).replace('T','U')
txt = re.sub(r'\[.*?\]', '', open('replicase.nex').read(), flags=re.S)
rows = {}
for line in re.search(r'matrix(.*?);', txt, re.S|re.I).group(1).strip().split('\n'):
    parts = line.split()
    if parts: rows[parts[0]] = ''.join(parts[1:]).upper().replace('U','T')
shown = {}
out = open(sys.argv[1]).read().split('Input data matrix')[1:]
for page in out:
    for line in page.split('\n'):
        m = re.match(r'(\S+)\s+(\S+)$', line)
        if m and m.group(1) in rows: shown[m.group(1)] = shown.get(m.group(1), '') + m.group(2)
for name, seq in rows.items():
    exp = ''.join(recode(seq[i:i+3]) for i in range(0, len(seq), 3))
    assert exp == shown[name], (name, [(i, exp[i:i+3], shown[name][i:i+3]) for i in range(0,len(exp),3) if exp[i:i+3] != shown[name][i:i+3]][:5])
print("rows checked:", len(rows), "characters:", len(exp))
