#!/usr/bin/env python3
# Hand check of the standard-code codonUsage table of replicase.nex, independent of vokr:
# counts each row's complete codons straight from the matrix and compares every share and n
# with vokr's printed table.  Run by hand: vokr -n commands.nex > out.txt (its first table); python3 codon_counts_check.py.
# It passed on every row (162 rows).  The test suite does not run it.

import re,sys
txt=open('replicase.nex').read()
m=re.search(r'matrix(.*?);',txt,re.S|re.I).group(1)
rows=[]
for line in m.strip().split('\n'):
    line=line.strip()
    if not line or line.startswith('['): continue
    parts=line.split()
    rows.append((parts[0],''.join(parts[1:]).upper().replace('U','T')))
std="FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
B="TCAG"; code={a+b+c:std[16*i+4*j+k] for i,a in enumerate(B) for j,b in enumerate(B) for k,c in enumerate(B)}
out={}
for name,seq in rows:
    cnt={}
    for i in range(0,len(seq),3):
        c=seq[i:i+3]
        if c in code: cnt[c]=cnt.get(c,0)+1
    out[name]=cnt
# parse vokr output
aa=None; res=[]
for line in open('out.txt'):
    mm=re.match(r' (\S)\s+((?:\s+--\S+--)+)',line)
    if mm: aa=mm.group(1); cods=re.findall(r'--(\w+)--',mm.group(2)); continue
    mm=re.match(r'    (\S+)\s+(.*)\s+(\d+)$',line.rstrip())
    if mm and aa:
        name=mm.group(1); vals=mm.group(2).split(); n=int(mm.group(3))
        cnt=out[name]; tot=sum(cnt.get(c,0) for c in cods)
        assert tot==n,(aa,name,tot,n)
        for c,v in zip(cods,vals):
            exp='-' if tot==0 else '%.5f'%(cnt.get(c,0)/tot)
            assert exp==v,(aa,name,c,exp,v)
        res.append(name)
print("checked rows",len(res))
