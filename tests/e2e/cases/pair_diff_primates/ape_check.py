#!/usr/bin/env python3
# Compares pairDiff's summary table (a vokr run's standard output, or this case's expected file)
# with ape's counts in ape_pairs.txt. Run by hand; the suite runs the case.
import re
import sys

ape = {}
for line in open("ape_pairs.txt"):
    if not line.startswith("#"):
        fields = line.strip().split("|")
        ape[(fields[0].replace("_", " "), fields[1].replace("_", " "))] = fields[2:]
first, pairs, bad = None, 0, 0
for line in open(sys.argv[1]).read().split("Base differences for pairs of sequences:")[1].splitlines():
    head = re.match(r"^(\S.*) vs\.$", line)
    if head:
        first = head.group(1)
        continue
    row = re.match(r"^ (.{13})\s*((?:\s+[\d.]+){13})$", line)
    if row and first:
        v = row.group(2).split()
        mine = [str(int(v[0]) + int(v[1])), str(sum(int(c) for c in v[2:6])), v[12], v[10], v[11]]
        pairs += 1
        if mine != ape[(first, row.group(1).strip())]:
            bad += 1
            print("differs:", first, line)
print(pairs, "pairs,", bad, "differing")
sys.exit(1 if bad or pairs != len(ape) else 0)
