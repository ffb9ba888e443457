#!/usr/bin/env python3
# Compares the files this case saves (in the folder given, or the sections of its expected
# file) with the peers' values in peer_values.txt, to the digits each peer gives. Run by hand;
# the suite runs the case.
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "expected")
saved = {}
if os.path.isdir(source):
    for name in os.listdir(source):
        if name.endswith(".txt") and name != "peer_values.txt":
            saved[name[:-4]] = open(os.path.join(source, name)).read().splitlines()
else:
    current = None
    for line in open(source).read().splitlines():
        if line.startswith("--- file "):
            current = line[len("--- file "):-len(".txt")]
            saved[current] = []
        elif line.startswith("--- "):
            current = None
        elif current:
            saved[current].append(line)
ours = {}
for measure, lines in saved.items():
    for line in lines:
        a, b, value = line.split("\t")
        ours[(a, b, measure.replace("_", " "))] = float(value)
worst, count = 0.0, 0
for line in open(os.path.join(here, "peer_values.txt")):
    if line.startswith("#"):
        continue
    a, b, measure, value = line.strip().split("|")
    digits = len(value.split(".")[1]) if "." in value else 0
    mine = ours[(a, b, measure)]
    # ape prints ten significant digits, dnadist six decimals.
    allowed = 0.5 * 10 ** -6 if measure.startswith("dnadist") else 1e-9 * max(1.0, abs(float(value)))
    worst = max(worst, abs(mine - float(value)) / allowed)
    count += 1
print("%d values compared; largest difference %.2f of the peer's last digit" % (count, worst))
sys.exit(0 if worst <= 1 else 1)
