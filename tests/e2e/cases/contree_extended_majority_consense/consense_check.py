#!/usr/bin/env python3
# Compares the group table of a vokr run (its standard output, or this case's expected file) with
# consense's sets and counts: python3 consense_check.py OUTPUT [SETS [TABLE [rooted]]], by default
# consense_sets.txt against the first table, as bipartitions. Run by hand; the suite runs the case.
import re
import sys

consense_order = "Chimp Human Gorilla Orang Jpn Rhesus Crab-E.Mac BarbMacaq Mouse Tarsier Lemur Bovine Squir Gibbon".split()
vokr_order = "Mouse Bovine Lemur Tarsier Squir Jpn Rhesus Crab-E.Mac BarbMacaq Gibbon Orang Gorilla Chimp Human".split()


sets_file = sys.argv[2] if len(sys.argv) > 2 else "consense_sets.txt"
table_number = int(sys.argv[3]) if len(sys.argv) > 3 else 1
rooted = len(sys.argv) > 4 and sys.argv[4] == "rooted"
if rooted:
    consense_order = "Chimp Human Gorilla Orang Jpn Rhesus Crab-E.Mac BarbMacaq Gibbon Squir Bovine Lemur Tarsier Mouse".split()


def split_of(members):
    members = frozenset(members)
    return frozenset(vokr_order) - members if "Mouse" in members and not rooted else members


def table(lines, pattern, order):
    found = {}
    for line in lines:
        row = re.match(pattern, line.rstrip())
        if row:
            stars = row.group(1).replace(" ", "")
            found[split_of(order[i] for i, c in enumerate(stars) if c == "*")] = float(row.group(2))
    return found


consense = table(open(sets_file), r"^([.*]{10} [.*]{4})\s+([\d.]+)$", consense_order)
vokr = table(open(sys.argv[1]).read().split("frequency of occurrence:")[table_number].splitlines(), r"^([.*]{14})\s+([\d.]+)$", vokr_order)
differing = [sorted(s) for s in set(consense) | set(vokr) if consense.get(s) != vokr.get(s)]
print(len(consense), "groups from consense,", len(vokr), "here,", len(differing), "differing", differing or "")
sys.exit(1 if differing or not consense else 0)
