#!/usr/bin/env python3
# Compares the p, total and mean character-difference matrices of a vokr run (its standard
# output, or this case's expected file) with ape's dist.aa values (ape_dist_aa.txt). Run by
# hand; the suite runs the case.
import re
import sys

ape = {}
for line in open("ape_dist_aa.txt"):
    if not line.startswith("#"):
        i, j, count, proportion = line.strip().split("|")
        ape[(int(i), int(j))] = (count, proportion)
text = open(sys.argv[1]).read()
parts = text.split("Pairwise distances between taxa")
p, total, mean = {}, {}, {}


def matrix_rows(lines):
    """The rows of a printed matrix, block by block: (row number, column numbers, tokens)."""
    header = None
    for line in lines:
        if re.match(r"^\s+(\d+\s+)+\d+\s*$", line):
            header = [int(x) for x in line.split()]
            continue
        row = re.match(r"^\s*(\d+) \S", line)
        if row and header:
            yield int(row.group(1)), header, line.split()


for i, header, tokens in matrix_rows(parts[0].splitlines()):
    below = [j for j in header if j < i]
    if below and "-" in tokens:
        cells = tokens[: tokens.index("-")][-len(below):]
    else:
        cells = tokens[-len(below):] if below else []
    for j, cell in zip(below, cells):
        p[(i, j)] = cell
for i, header, tokens in matrix_rows("\n".join(parts[1:]).splitlines()):
    for j, cell in zip(header, tokens[-len(header):]):
        if cell != "-":
            (total if j < i else mean)[(i, j) if j < i else (j, i)] = cell
bad = [k for k, (count, proportion) in ape.items() if (p.get(k), total.get(k), mean.get(k)) != (proportion, count, proportion)]
print(len(ape), "pairs,", len(bad), "differing", bad or "")
sys.exit(1 if bad or not ape else 0)
