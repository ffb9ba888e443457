#!/usr/bin/env python3
# Hand check of missData on rana.nex, independent of vokr: per taxon, the cells that are '?',
# '-' or N over all 1976 characters, and over characters 1-900 and 901-1970, compared with
# vokr's summary and its first partition table.
# Run by hand: vokr -n commands.nex > out.txt; python3 missdata_check.py out.txt (it agreed).
# The test suite does not run it.
import re, sys
txt = re.sub(r'\[.*?\]', '', open('rana.nex').read(), flags=re.S)
rows = []
for line in re.search(r'matrix(.*?);', txt, re.S | re.I).group(1).strip().split('\n'):
    p = line.split()
    if p: rows.append(''.join(p[1:]).upper())
miss = lambda s: sum(c in '?-N' for c in s)
out = open(sys.argv[1]).read()
summary = re.findall(r'^\s*(\d+)  .*?\s(\d+)\s+(\d+\.\d{3})$', out.split('Missing data counts')[0], re.M)
assert len(summary) == 64
for (num, n, pct), s in zip(summary, rows):
    assert int(n) == miss(s) and pct == '%.3f' % (100 * miss(s) / 1976), (num, n, miss(s))
tables = out.split("Missing data counts for character partition 'genes'")[1:]
first, second = [], []
for t in tables:
    for line in t.split('Subsets containing')[0].split('\n'):
        if line.startswith('first '): first += map(int, line.split()[1:])
        if line.startswith('second '): second += map(int, line.split()[1:])
assert first == [miss(s[:900]) for s in rows] and second == [miss(s[900:1970]) for s in rows]
print('summary and subset counts agree for', len(rows), 'taxa')
