#!/usr/bin/env python3
"""Runs commands with option values at and past their edges on small data: a developer tool,
not part of ctest.

Each run writes a small data set, a setting or two (criterion, deleted taxa, excluded characters,
a model, trees in memory) and one command with one option at an odd value (0, 1, -1, the largest
integers, huge and tiny reals, empty values) to a command file, runs `vokr -n` on it under a
timeout and classifies the outcome as fuzz_inputs.py does (signal, sanitizer report, hang, an
error printed with exit status 0), and also a failure with no error message. Findings are
deduplicated and each printed once with the command file that shows it (valgrind's reports too,
with --valgrind and a wrapper script as --vokr). Use the sanitizer build:

    python3 tools/fuzz_commands.py --vokr build-san/vokr --runs 3000 --jobs 3
    python3 tools/fuzz_commands.py --vokr build-san/vokr --commands 'bootstrap,jackknife' --all

Runs are drawn with a fixed seed (--seed), so a finding comes back with the same arguments.
"""
import argparse
import concurrent.futures
import os
import random
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_inputs  # noqa: E402  (run, classify and the option tables are shared)

ROOT = fuzz_inputs.ROOT

DATA = {
    "dna4": "begin data; dimensions ntax=4 nchar=6; format datatype=dna; matrix a ACGTAC b ACGAAC c AGGAAT "
            "d TTTTAT; end;",
    "dna8": "begin data; dimensions ntax=8 nchar=10; format datatype=dna; matrix a ACGTACGTAC b ACGAACGTAA "
            "c AGGAATGTAA d TTTTATGCAA e TTTTATGCAT f TCTTATGCGT g TCTCATGCGT h ACTCATGCGT; end;",
    "dna3": "begin data; dimensions ntax=3 nchar=5; format datatype=dna; matrix a ACGTA b ACGAA c AGGAT; end;",
    "missing-taxon": "begin data; dimensions ntax=5 nchar=6; format datatype=dna; matrix a ACGTAC b ACGAAC "
                     "c AGGAAT d TTTTAT e ??????; end;",
    "identical": "begin data; dimensions ntax=5 nchar=6; format datatype=dna; matrix a ACGTAC b ACGTAC "
                 "c ACGTAC d ACGTAC e ACGTAC; end;",
    "one-variable": "begin data; dimensions ntax=5 nchar=6; format datatype=dna; matrix a ACGTAC b ACGTAC "
                    "c ACGTAT d ACGTAT e ACGTAC; end;",
    "protein": "begin data; dimensions ntax=5 nchar=6; format datatype=protein; matrix a ACDEFG b ACDEFH "
               "c KCDEFH d KLDEMH e KLDXM?; end;",
    "standard": "begin data; dimensions ntax=6 nchar=5; format datatype=standard symbols=\"012\"; matrix "
                "a 00000 b 01101 c 01120 d 11121 e 1112? f 21(01)22; end;",
    "distances": "begin taxa; dimensions ntax=5; taxlabels a b c d e; end; begin distances; format "
                 "triangle=lower; matrix a 0 b 0.1 0 c 0.3 0.2 0 d 0.4 0.4 0.2 0 e 0.5 0.5 0.3 0.1 0; end;",
}

# Settings run before the command (a trailing search puts trees in memory).
SETTINGS = ["", "hsearch", "set criterion=likelihood", "set criterion=distance", "set criterion=likelihood; hsearch",
            "delete 4-.", "delete all", "exclude all", "exclude all; hsearch", "delete 2-.; hsearch",
            "lset rates=gamma shape=0.0001 pinvar=0.99", "lset nst=6 rmatrix=estimate; hsearch",
            "dset distance=logdet", "pset maxtrees=1", "hsearch; roottrees", "nj", "set maxtrees=2 increase=no"]

INTEGERS = ["0", "1", "-1", "2", "3", "2147483647", "2147483648", "4294967295", "-2147483648",
            "99999999999999999999", "1000000000"]
REALS = ["0", "-0", "1", "-1", "1e-300", "1e300", "1e308", "-1e308", "0.5", "100", "1e-10", "4.9e-324"]
LISTS = ["", "0", "-", "1-0", "all", "99", "1-.", "."]

# Commands whose work can grow with a value without bound (replicates, trees kept): a hang is
# only a finding when the value is small.
GROWING = re.compile(r"(?i)^(nreps|nrep|nsteps|maxtrees|ntrees|nchar|ngen|reps|nsamp|nbins|nsites|nchuck|npuzzles|"
                     r"nquartets|nrand|nruns|bootreps)")

SLASHED = {"bootstrap": "hsearch", "jackknife": "hsearch", "lscores": "lset", "dscores": "dset",
           "alltrees": "hsearch", "bandb": "hsearch", "permute": "hsearch", "hompart": "hsearch"}

SKIP = fuzz_inputs.UNSAFE_COMMANDS | {"quit", "exit", "help", "log", "time", "pause", "sleep", "execute",
                                       "begin", "end", "endblock", "input"}


def values(kind):
    """Edge values for an option of the type text given."""
    out = [w for w in kind.split("|") if re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", w)]
    if "<integer-value>" in kind or "<tree-number>" in kind or "<int>" in kind:
        out += INTEGERS
    if "<real-value>" in kind:
        out += REALS
    if re.search(r"list|<taxon|<char", kind, re.I):
        out += LISTS
    return out or ["0", "-1", "''"]


def no_message(rc, out, err):
    """A failure (non-zero status, or a file stopped for errors) without an error line."""
    text = out + err
    failed = (rc not in (0, None) and rc < 128) or "terminated due to errors" in text
    # A show command on an empty list ends the file after its note; a help listing does too.
    noted = re.search(r"(have been defined\.|Option is nonpersistent|^Usage:)\s*\n\s*Processing of input file[^\n]*"
                      r"terminated due to errors", text, re.M)
    left = "terminated by 'leave' command" in text
    return failed and not noted and not left and not re.search(r"(?m)^\s*(Error|Warning)", text)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vokr", default=os.path.join(ROOT, "build-san", "vokr"))
    ap.add_argument("--commands", default="", help="comma-separated commands (default: all safe ones)")
    ap.add_argument("--runs", type=int, default=2000, help="runs drawn at random")
    ap.add_argument("--all", action="store_true", help="every value of every option on every data set, no draw")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--seed", type=int, default=38)
    ap.add_argument("--scratch", default=None)
    ap.add_argument("--tables-from", default=None, help="a faster build to read the option tables from")
    ap.add_argument("--valgrind", action="store_true",
                    help="--vokr names a wrapper that runs the plain build under valgrind (longer timeout)")
    args = ap.parse_args()
    args.vokr = os.path.abspath(args.vokr)
    with tempfile.NamedTemporaryFile("w", suffix=".nex", delete=False) as f:
        f.write("#NEXUS\n" + DATA["dna8"] + "\n")
    tables = fuzz_inputs.option_tables(os.path.abspath(args.tables_from or args.vokr), f.name, full=True)
    os.unlink(f.name)
    wanted = [c.strip().lower() for c in args.commands.split(",") if c.strip()]
    cmds = sorted(c for c in tables if c not in SKIP and (not wanted or c in wanted))
    cases = [(cmd, name, v) for cmd in cmds for name, kind, _ in tables[cmd] for v in values(kind)]
    cases += [(cmd, None, None) for cmd in cmds]
    # Commands that take the options of another after a slash (a search, a model).
    slashed = {c: t for c, t in SLASHED.items() if c in cmds and t in tables}
    rng = random.Random(args.seed)
    if args.all:
        runs = [(d, s, c + ("",)) for c in cases for d in DATA for s in ("", "hsearch")]
    else:
        runs = []
        for _ in range(args.runs):
            cmd, name, value = rng.choice(cases)
            # Now and then a second option of the command, or one of the command after its slash.
            extra = ""
            if name and rng.random() < 0.4:
                other = rng.choice(tables[cmd])
                extra = f" {other[0]}={rng.choice(values(other[1]))}"
            if cmd in slashed and rng.random() < 0.5:
                other = rng.choice(tables[slashed[cmd]])
                extra += f" / {other[0]}={rng.choice(values(other[1]))}"
            runs.append((rng.choice(sorted(DATA)), rng.choice(SETTINGS), (cmd, name, value, extra)))
    print(f"{len(runs)} runs of {len(cmds)} commands", flush=True)

    def go(job):
        data, setting, (cmd, name, value, extra) = job
        command = (cmd if name is None else f"{cmd} {name}={value}") + extra
        if name and re.search(r"(?i)file|tree[fF]ile", name):
            command += " replace=yes" if "replace" in [r[0].lower() for r in tables[cmd]] else ""
        lines = ["execute d.nex"] + [s for s in setting.split("; ") if s] + [command]
        text = ";\n".join(lines) + ";\nquit;\n"
        with tempfile.TemporaryDirectory(dir=args.scratch) as d:
            with open(os.path.join(d, "d.nex"), "w") as f:
                f.write("#NEXUS\n" + DATA[data] + "\n")
            with open(os.path.join(d, "commands.nex"), "w") as f:
                f.write(text)
            rc, out, err, _ = fuzz_inputs.run(args.vokr, d, args.timeout * (10 if args.valgrind else 1))
        found = fuzz_inputs.classify(rc, out, err, set(), set())
        grind = re.search(r"==\d+== (Invalid \w+|Conditional jump|Use of uninitialised|Mismatched|Source and "
                          r"destination|Argument)[^\n]*\n(?:==\d+==[^\n]*\n){0,6}", err)
        if not found and grind:
            frames = re.findall(r"(?:at|by) 0x[0-9A-F]+: (\S+)", grind.group(0))
            found = ("valgrind", grind.group(1) + " | " + " < ".join(frames[:4]))
        if found and found[0] == "timeout" and any(
                GROWING.match(n) and v not in ("0", "1", "-1", "2", "3")
                for n, v in re.findall(r"(\w+)=(\S+)", command)):
            found = None
        if not found and no_message(rc, out, err):
            found = ("no-message", f"{cmd} {name}")
        if not found:
            return None
        return found, data, text, err[-2500:] if found[0] == "sanitizer" else (out + err)[-800:]

    seen = set()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(go, runs):
            if not r:
                continue
            (kind, key), data, text, tail = r
            if (kind, key) in seen:
                continue
            seen.add((kind, key))
            print(f"=== {kind}: {key}\n--- d.nex: {data}\n{text}--- output (end)\n{tail}\n", flush=True)
    print(f"{len(seen)} distinct findings in {len(runs)} runs")


if __name__ == "__main__":
    main()
