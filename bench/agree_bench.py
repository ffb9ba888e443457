#!/usr/bin/env python3
"""Maximum agreement subtrees of random trees: times `agree` from outside, and checks that two
builds give the same output.

    bench/agree_bench.py time OLD NEW [--taxa 100 200 400 800] [--repeat 3] [--limit 60]
                                      [--command "agree / all=sets showTree=no;"] [--unrooted]
    bench/agree_bench.py check OLD NEW [--cases 300] [--seed 1]

`time` runs `agree` (all=no, showTree=no, or --command) on one pair of random binary trees per size, rooted
and unrooted, with each binary in turn (interleaved), pinned to processor 3 (`taskset -c 3`),
and prints the median user CPU seconds of each and their ratio, with the load averages before
and after. A size where OLD took longer than --limit seconds is stopped and not run again.

`check` runs both binaries on random command files (rooted and unrooted trees, 2 to 4 trees,
polytomies, 5 to 200 taxa, every `all` choice, the agD1 and agreement tree distances) and
compares the whole output, less the lines that report times. Not part of the test suite.
"""
import argparse
import os
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile


def random_tree(taxa, rng, collapse=0.0):
    """A random tree as nested lists: random joining of the taxa (shuffled), then each inner
    group dissolved into its parent with probability collapse (polytomies)."""
    nodes = [f"t{k + 1}" for k in range(taxa)]
    rng.shuffle(nodes)
    nodes = [[n] for n in nodes]  # leaves are one-element lists holding a name
    while len(nodes) > 1:
        a = nodes.pop(rng.randrange(len(nodes)))
        b = nodes.pop(rng.randrange(len(nodes)))
        nodes.append([a, b])
    return dissolve(nodes[0], rng, collapse, True)


def dissolve(node, rng, collapse, top):
    if len(node) == 1 and isinstance(node[0], str):
        return node
    children = []
    for child in node:
        child = dissolve(child, rng, collapse, False)
        if len(child) > 1 and rng.random() < collapse:
            children.extend(child)
        else:
            children.append(child)
    return children


def newick(node):
    if len(node) == 1 and isinstance(node[0], str):
        return node[0]
    return "(" + ",".join(newick(c) for c in node) + ")"


def unrooted(node):
    """The same tree with a basal trifurcation (a basal pair joined into one side)."""
    if len(node) == 2:
        for k in (0, 1):
            side = node[k]
            if not (len(side) == 1 and isinstance(side[0], str)):
                return list(side) + [node[1 - k]]
    return node


def command_file(path, taxa, trees, rooted, commands):
    with open(path, "w") as f:
        f.write("#NEXUS\nbegin taxa;\n  dimensions ntax=%d;\n  taxlabels %s;\nend;\nbegin trees;\n"
                % (taxa, " ".join(f"t{k + 1}" for k in range(taxa))))
        for k, t in enumerate(trees):
            if rooted:
                f.write(f"  tree r{k + 1} = [&R] {newick(t)};\n")
            else:
                f.write(f"  utree u{k + 1} = {newick(unrooted(t))};\n")
        f.write("end;\nbegin vokr;\n" + "".join(c + "\n" for c in commands) + "quit;\nend;\n")


def run(vokr, path, work, limit, cpu=None):
    """Runs vokr -n on the file; (stdout, stderr, status, user CPU seconds or None on timeout)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    command = ["timeout", str(limit), vokr, "-n", path]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    p = subprocess.run(command, cwd=work, capture_output=True, text=True, errors="replace")
    used = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before
    return p.stdout, p.stderr, p.returncode, (None if p.returncode == 124 else used)


TIMES = re.compile(r"(Time used.*|.*seconds.*|.*sec\b.*|\[Treefile saved .*\])")


def comparable(text, work):
    """The output less times, dates and the build's own stamp."""
    lines = text.replace(work, "<WORK>").splitlines()
    return "\n".join(TIMES.sub("<time>", line) for line in lines
                     if not line.startswith("Version ") and not re.match(r"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$", line))


def without_meters(text):
    """Standard error less the progress meters, which show only on runs longer than a second."""
    text = re.sub(r"\r?\[[# ]*\] [\d.]+% ?", "", text)
    return "\n".join(line for line in text.splitlines() if line.strip() and not line.endswith("..."))


def check(args):
    rng = random.Random(args.seed)
    bad = 0
    with tempfile.TemporaryDirectory(dir=args.tmp) as work:
        for case in range(args.cases):
            rooted = rng.random() < 0.5
            taxa = rng.choice([5, 6, 7, 8, 10, 12, 16, 20, 30, 50, 80, 120, 200])
            count = rng.choice([2, 2, 2, 3, 4])
            collapse = rng.choice([0.0, 0.0, 0.2, 0.5])
            base = random_tree(taxa, rng, collapse)
            trees = []
            for _ in range(count):
                # Related trees (a few taxa moved) give large agreement subtrees, as real ones do.
                if rng.random() < 0.5:
                    trees.append(random_tree(taxa, rng, collapse))
                else:
                    trees.append(moved(base, rng, max(1, taxa // rng.choice([3, 5, 10])), collapse))
            commands = []
            small = taxa <= 30
            for _ in range(rng.choice([1, 2])):
                option = rng.choice(["no", "no", "sets", "trees", "both"] if small else ["no", "no", "sets"])
                show = rng.choice(["", " showTree=no"]) if option != "trees" else ""
                commands.append(f"agree / all={option}{show};")
            commands.append("agree 1 2 / all=no treefile=agree_check.tre replace;")
            commands.append("treeDist / measure=agD1;")
            if small:
                commands.append("treeDist / measure=agreement;")
            path = os.path.join(work, "case.nex")
            command_file(path, taxa, trees, rooted, commands)
            outputs = []
            for vokr in (args.old, args.new):
                out, err, status, _ = run(vokr, path, work, args.limit)
                tre = os.path.join(work, "agree_check.tre")
                written = comparable(open(tre).read(), work) if os.path.exists(tre) else ""
                if os.path.exists(tre):
                    os.remove(tre)
                outputs.append((comparable(out, work), comparable(without_meters(err), work), status, written))
            if 124 in (outputs[0][2], outputs[1][2]):
                print(f"case {case}: timed out (status {outputs[0][2]} and {outputs[1][2]}; "
                      f"{taxa} taxa, {count} trees, rooted={rooted})")
            elif outputs[0] != outputs[1]:
                bad += 1
                keep = os.path.join(args.tmp, f"agree_check_{args.seed}_{case}.nex")
                os.replace(path, keep)
                print(f"case {case}: outputs differ ({taxa} taxa, {count} trees, rooted={rooted}); kept {keep}")
        print(f"{args.cases} cases, {bad} differing")
    return 1 if bad else 0


def moved(base, rng, moves, collapse):
    """base with some taxa pruned and put back at random places."""
    names = []

    def leaves(node):
        if len(node) == 1 and isinstance(node[0], str):
            names.append(node[0])
        else:
            for c in node:
                leaves(c)

    leaves(base)
    gone = set(rng.sample(names, min(moves, len(names) - 3)))

    def prune(node):
        if len(node) == 1 and isinstance(node[0], str):
            return None if node[0] in gone else node
        kept = [c for c in (prune(c) for c in node) if c is not None]
        if not kept:
            return None
        return kept[0] if len(kept) == 1 else kept

    tree = prune(base)
    for name in gone:
        tree = insert(tree, [name], rng)
    return dissolve(tree, rng, collapse, True)


def insert(node, leaf, rng):
    """leaf put on a random branch of node (or above it)."""
    if rng.random() < 0.15 or (len(node) == 1 and isinstance(node[0], str)):
        return [node, leaf]
    k = rng.randrange(len(node))
    return node[:k] + [insert(node[k], leaf, rng)] + node[k + 1:]


def load():
    return open("/proc/loadavg").read().split()[:3]


def timing(args):
    rng = random.Random(args.seed)
    print("load before:", " ".join(load()))
    with tempfile.TemporaryDirectory(dir=args.tmp) as work:
        for rooted in (False,) if args.unrooted else (False, True):
            for taxa in args.taxa:
                path = os.path.join(work, "pair.nex")
                command_file(path, taxa, [random_tree(taxa, rng), random_tree(taxa, rng)], rooted, [args.command])
                times = {args.old: [], args.new: []}
                outputs = {}
                stopped = False
                for _ in range(args.repeat):
                    for vokr in (args.old, args.new):
                        if vokr == args.old and stopped:
                            continue
                        out, _, _, used = run(vokr, path, work, args.limit, cpu=3)
                        if used is None:
                            stopped = True
                            continue
                        times[vokr].append(used)
                        outputs[vokr] = comparable(out, work)
                old = statistics.median(times[args.old]) if times[args.old] else None
                new = statistics.median(times[args.new]) if times[args.new] else None
                same = ("old stopped" if len(outputs) < 2 else
                        "same output" if len(set(outputs.values())) == 1 else "OUTPUT DIFFERS")
                kind = "rooted" if rooted else "unrooted"
                old_text = f"{old:8.3f}" if old is not None else f"  >{args.limit:3d} s"
                ratio = f"{old / new:8.1f}x" if old is not None and new else "        -"
                print(f"{kind:9s} {taxa:5d} taxa: old {old_text}  new {new:8.3f}  {ratio}  "
                      f"({len(times[args.old])}/{len(times[args.new])} runs, {same})", flush=True)
    print("load after:", " ".join(load()))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["time", "check"])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--taxa", type=int, nargs="+", default=[100, 200, 400, 800])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--limit", type=int, default=60, help="seconds before a run is stopped")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tmp", default=None, help="where the work folder goes")
    parser.add_argument("--command", default="agree / all=no showTree=no;", help="what `time` runs")
    parser.add_argument("--unrooted", action="store_true", help="`time` only unrooted trees")
    args = parser.parse_args()
    args.old, args.new = os.path.abspath(args.old), os.path.abspath(args.new)
    sys.exit(timing(args) if args.mode == "time" else check(args))


if __name__ == "__main__":
    main()
