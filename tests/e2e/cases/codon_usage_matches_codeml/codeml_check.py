#!/usr/bin/env python3
# Compares the codonUsage table of a vokr run (its standard output, or this case's expected
# file) with the per-sequence codon counts codeml printed (codeml_counts.txt): every share
# (count / n, five decimals) and every n of every row. Run by hand; the suite runs the case.
import re
import sys

names = "FR MS2 GA SP NL95 M11 MX1 QB PP7".split()
counts = {}
offset = 0
for block in re.split(r"\n\n", open("codeml_counts.txt").read().split("Codon usage in sequences")[1].strip()):
    width = 0
    for line in block.splitlines():
        for group in line.split("|"):
            found = re.search(r"([ACGT]{3})((?:\s+\d+)+)", group)
            if found:
                values = [int(v) for v in found.group(2).split()]
                width = len(values)
                for k, v in enumerate(values):
                    counts.setdefault(names[offset + k], {})[found.group(1).replace("T", "U")] = v
    offset += width

table = open(sys.argv[1]).read().split("Codon usage for each amino acid (degenerate codons only):")[1]
codons, rows, bad = None, 0, 0
for line in table.splitlines():
    head = re.match(r"^ \S\s+((?:--\w{3}--\s*)+)$", line)
    if head:
        codons = [c.replace("T", "U") for c in re.findall(r"--(\w{3})--", head.group(1))]
        continue
    row = re.match(r"^    (\S+)\s+((?:\d\.\d{5}\s+)+)(\d+)$", line)
    if row and codons:
        observed = [counts[row.group(1)][c] for c in codons]
        n = sum(observed)
        rows += 1
        if n != int(row.group(3)) or ["%.5f" % (c / n) for c in observed] != row.group(2).split():
            bad += 1
            print("differs:", line)
print(rows, "rows,", bad, "differing")
sys.exit(1 if bad or not rows else 0)
