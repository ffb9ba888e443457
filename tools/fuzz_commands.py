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

Commands the help listing hides (qRoot, qSearch, qScores, ...) are run too. The outside-program
commands run only the stand-ins of tests/support/outside_programs, copied into the run's folder
(their `execute` and `qmcExec` options are never drawn). With --sim every run is a simulation
block instead (true trees, data sizes, coalescent and migration settings, and one analysis in the
replicate loop), one of its commands given an odd value. --commands also takes the family names
of FAMILIES:

    python3 tools/fuzz_commands.py --vokr build-san/vokr --commands species,outside --runs 2000
    python3 tools/fuzz_commands.py --vokr build-san/vokr --sim --runs 1000

Runs are drawn with a fixed seed (--seed), so a finding comes back with the same arguments.
"""
import argparse
import concurrent.futures
import os
import random
import re
import sys
import shutil
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_inputs  # noqa: E402  (run, classify and the option tables are shared)

ROOT = fuzz_inputs.ROOT
STAND_INS = os.path.join(ROOT, "tests", "support", "outside_programs")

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
    # Two lineages of each of four species, two loci and the species tree in memory (qAge, qRoot,
    # svdQuartets, runBpp).
    "species": "begin data; dimensions ntax=8 nchar=16; format datatype=dna; matrix a.1 ACGTACGTACGTACGT "
               "a.2 ACGTACGAACGTACGT b.1 ACGAACGTAAGTACGA b.2 ACGAACGTAAGTACCA c.1 AGGAATGTAAGTTCGA "
               "c.2 AGGAATGTAAGTTCGG d.1 TTTTATGCAAGTTCTA d.2 TTTTATGCAAGATCTA; end; begin sets; "
               "taxpartition species = A: a.1 a.2, B: b.1 b.2, C: c.1 c.2, D: d.1 d.2; "
               "charpartition loci = one: 1-8, two: 9-16; end; begin vokr; "
               "speciesTree taxpartition=species ((A:0.2,B:0.2):0.3,(C:0.4,D:0.4):0.1); end;",
    # Rooted gene trees with lengths of six taxa, one of them lacking a taxon (consensus, tree
    # distances, agreement subtrees, vASTRAL, runAstral).
    "genetrees": "begin taxa; dimensions ntax=6; taxlabels A B C D E F; end; begin trees; "
                 "tree g1 = [&R] ((A:1,B:1):1,(C:1,(D:1,(E:1,F:1):1):1):1); "
                 "tree g2 = [&R] ((A:1,C:2):1,(B:1,(D:1,(E:1,F:1):1):1):1); "
                 "tree g3 = [&R] (((A:1,B:1):1,C:1):1,(D:0,(E:0,F:0):0):0); "
                 "tree g4 = [&R] ((A:1,B:1):1,(C:1,(D:1,E:1):1):1); end;",
    "quartets": "begin taxa; dimensions ntax=6; taxlabels A B C D E F; end; begin quartets; "
                "qlist 1,2|3,4 1,2|5,6 3,4|5,6 1,3|2,5 1,2|3,6:0.5; end;",
}

# Commands the help listing leaves out.
HIDDEN = ["qRoot", "qSearch", "qScores", "dConSeq", "decompTree"]

# Outside-program commands and the stand-in each runs (copied into the run's folder); the options
# that name the program are never drawn. A stand-in that is not the program fails with status 3.
OUTSIDE = {"runastral": "astral", "runbpp": "bpp", "rungarli": "garli", "runraxml": "failing_program",
           "runfasttree": "failing_program", "qsearch": "qmc"}
PROGRAM_OPTIONS = {"execute", "qmcexec", "keeptempdir"}  # a kept folder would stay in /tmp

# Families of commands for --commands.
FAMILIES = {
    "species": ["svdquartets", "qage", "qroot", "qsearch", "qscores", "speciestree", "taxpartition", "vastral",
                "puzzle", "mrcalabels"],
    "distance": ["dset", "dscores", "stardecomp", "nj", "upgma", "showdist", "savedist", "dconseq"],
    "tests": ["lscores", "pscores", "permute", "hompart"],
    "consensus": ["contree", "treedist", "agree", "sumtrees", "decomptree"],
    "outside": sorted(OUTSIDE),
}

# Settings run before the command (a trailing search puts trees in memory).
SETTINGS = ["", "hsearch", "set criterion=likelihood", "set criterion=distance", "set criterion=likelihood; hsearch",
            "delete 4-.", "delete all", "exclude all", "exclude all; hsearch", "delete 2-.; hsearch",
            "lset rates=gamma shape=0.0001 pinvar=0.99", "lset nst=6 rmatrix=estimate; hsearch",
            "dset distance=logdet", "pset maxtrees=1", "hsearch; roottrees", "nj", "set maxtrees=2 increase=no",
            "upgma", "svdQuartets nthreads=1", "qSearch nthreads=1", "set criterion=distance; nj; upgma",
            "dset objective=ME negbrlen=allow", "set criterion=likelihood; hsearch; nj"]

# The data sets a command is meant for, drawn for it most of the time, and settings that suit them.
DATA_FOR = {"qage": "species", "qroot": "species", "svdquartets": "species", "runbpp": "species",
            "speciestree": "species", "taxpartition": "species", "vastral": "genetrees", "runastral": "genetrees",
            "contree": "genetrees", "treedist": "genetrees", "agree": "genetrees", "sumtrees": "genetrees",
            "qsearch": "quartets", "qscores": "quartets", "decomptree": "genetrees"}
SETTINGS_FOR = {"species": ["", "", "svdQuartets nthreads=1 showScores=no", "derootTrees", "delete a.2",
                            "exclude 1-8", "svdQuartets nthreads=1 taxpartition=species", "clearTrees",
                            "lset nst=2 basefreq=equal rates=gamma modelName=k2g"],
                "genetrees": ["", "", "derootTrees", "delete F", "delete 1-3", "rootTrees", "set maxtrees=4"],
                "quartets": ["", "", "qSearch nthreads=1", "qSearch method=QMC qmcExec=./qmc", "delete A",
                             "begin trees; tree t = (A,B,(C,(D,(E,F)))); end"]}

INTEGERS = ["0", "1", "-1", "2", "3", "2147483647", "2147483648", "4294967295", "-2147483648",
            "99999999999999999999", "1000000000"]
REALS = ["0", "-0", "1", "-1", "1e-300", "1e300", "1e308", "-1e308", "0.5", "100", "1e-10", "4.9e-324"]
LISTS = ["", "0", "-", "1-0", "all", "99", "1-.", "."]
# Parenthesised real pairs (priors, fine-tune steps, rate classes), site counts, tree numbers with
# weights, tree lists and the results file of a simulation.
VECTORS = ["(0 1)", "(-1 1)", "(1 0)", "(1e308 1e308)", "(0)", "()", "(1 2 3)", "(1e-300 1e-300)", "uniform",
           "(nan 1)", "(", "(0 0 0 0 0 0)", "(1 1 1 1 1 -1)"]
SIZES = ["0", "-1", "1", "2", "(0)", "(1 0)", "()", "2147483647", "(" + " ".join(["1"] * 21) + ")",
         "(99999999999999999)", "(1", "(3 3)"]
TREE_NUMBERS = ["0", "1", "2", "99", "(1:0)", "(1:-1)", "(1:1 1:1)", "(2:1)", "(0:1)", "(1:1e308)", "()",
                "(1:1 2:0)"]
TREE_LISTS = ["all", "0", "99", "(1-0)", "(0)", "(1 1)", "()", "(1-99)", "(2-1)"]
RESULTS = ["(name=r.txt)", "(name=r.txt output=MeansOnly KFdistance times brLens)", "()", "(", "(name='')",
           "(bogus)", "name=r.txt", "(name=r.txt replace)", "(name=r.txt append KFdistance=yes)"]

# Simulation blocks: a true tree, the set-up commands and a replicate loop of small size.
SIM_TAXA = ("begin taxa; dimensions ntax=4; taxlabels A B C D; end; begin trees; "
            "tree t1 = [&R] ((A:0.3,B:0.3):0.1,(C:0.2,D:0.2):0.2); "
            "tree t2 = [&R] ((A:0.3,C:0.3):0.2,(B:0.4,D:0.4):0.1); end;")
SIM_BASES = {
    "plain": ("dnasim", ["simData nchar=20", "trueTree source=memory treeNum=1",
                         "lset nst=2 tratio=2 basefreq=equal modelName=k2; siteModels k2:1"],
              "beginSim nreps=2 seed=9 monitor=no showModel=no", ["hsearch", "tally"]),
    "coalescent": ("dnasim", ["simData multilocus nloci=6 nsitesPerLocus=3 indPerSpecies=2",
                              "trueTree source=memory treeNum=1 mscoalescent units=2Ngen seed=11 "
                              "showGeneTrees=topology showDiscordance",
                              "lset nst=1 basefreq=equal", "migRate 0.5: A > B", "localPopsize 2: C D"],
                   "beginSim nreps=2 seed=7 monitor=yes showModel=no",
                   ["svdQuartets nthreads=1 taxpartition=simSpecies showScores=no", "tally"]),
    "yule": ("dnasim", ["simData nchar=12", "trueTree source=Yule height=0.3 seed=3 storeTrueTrees",
                        "lset nst=1 basefreq=equal", "localRate 2: A B"],
             "beginSim nreps=2 seed=5 monitor=no showModel=no resultsFile=(name=r.txt brLens KFdistance)",
             ["nj", "tally"]),
    "birthdeath": ("dnasim", ["simData nchar=(8 12)", "trueTree source=BD birthrate=2 deathrate=1 sampling=0.5 "
                              "height=0.5 seed=4 showTrueTrees=brlens treeRep=Different",
                              "lset nst=1 basefreq=equal"],
                   "beginSim nreps=1 seed=5 monitor=yes showModel=yes", ["upgma", "tally"]),
    "twostate": ("twostatesim", ["simData nchar=15", "trueTree source=memory treeNum=(1:1 2:1)"],
                 "beginSim nreps=2 seed=3 discreteMode=yes monitor=no showModel=no", ["hsearch", "tally"]),
    "msc-qage": ("dnasim", ["simData multilocus nloci=60 nsitesPerLocus=1 indPerSpecies=2",
                            "trueTree source=memory treeNum=1 mscoalescent units=2Ngen seed=11 mu=1e-7",
                            "lset nst=1 basefreq=equal"],
                 "beginSim nreps=1 seed=7 monitor=yes showModel=no",
                 ["qAge taxpartition=simSpecies tprior=uniform rprior=uniform showTree=no rmseDetail", "tally"]),
    "msc-qroot": ("dnasim", ["simData multilocus nloci=60 nsitesPerLocus=1",
                             "trueTree source=memory treeNum=1 mscoalescent units=2Ngen seed=11 mu=1e-7",
                             "lset nst=1 basefreq=equal"],
                  "beginSim nreps=1 seed=7 monitor=yes showModel=no",
                  ["qRoot simTest", "qAge showTree=no", "tally"]),
}
# Set-up commands written freely (not by options): {} takes an odd value.
SIM_FREE = ["migRate {}: A > B", "migProb {}: A * C", "migRate 0.5: {} > B", "migRate 0.5: A {} B",
            "localPopsize {}: A B", "localRate {}: C", "localRate 2: {}", "localModel {}: A",
            "mrcaLabels ab: A B; migRate {}: ab * C", "mrcaLabels {}: A B", "siteModels {}", "simTitle {}",
            "setTimer", "yule ntrees={}", "yangRannala ntrees=2 lambda={}", "migProb 0.1: A < {}"]
SIM_FREE_VALUES = REALS + ["abc", "''", "1e", "nan", "inf", "A", "default", "default:0", "default:-1",
                           "default:1 default:1", "k2:1e308", "2: A, 3: B", "0.5: A > B, 0.5: B > A", ":", ",",
                           "A", "ab", "x" * 300]
# Commands of the replicate loop whose options are drawn (from the program's own tables).
SIM_LOOP = ["hsearch", "nj", "upgma", "qage", "qroot", "svdquartets", "lscores", "dscores", "contree",
            "bootstrap", "puzzle", "treedist", "showtrees", "pscores", "stardecomp", "agree", "describetrees",
            "alltrees", "bandb", "roottrees"]
# Options the loop's commands start from, so that a replicate stays small.
SIM_LOOP_START = {"bootstrap": "nreps=3", "puzzle": "nPuzzles=20", "qage": "taxpartition=simSpecies",
                  "svdquartets": "taxpartition=simSpecies nthreads=1", "alltrees": "", "bandb": ""}
SIM_COMMANDS = ["trueTree", "simData", "beginSim", "yule", "yangRannala"]

# Commands whose work can grow with a value without bound (replicates, trees kept): a hang is
# only a finding when the value is small.
GROWING = re.compile(r"(?i)^(hold|nreps|nrep|nsteps|maxtrees|ntrees|nchar|ngen|reps|nsamp|nbins|nsites|nchuck|npuzzles|"
                     r"nquartets|nrand|nruns|bootreps)")

SLASHED = {"bootstrap": "hsearch", "jackknife": "hsearch", "lscores": "lset", "dscores": "dset",
           "alltrees": "hsearch", "bandb": "hsearch", "permute": "hsearch", "hompart": "hsearch"}

SKIP = (fuzz_inputs.UNSAFE_COMMANDS - set(OUTSIDE)) | {"quit", "exit", "help", "log", "time", "pause", "sleep",
                                                        "execute", "begin", "end", "endblock", "input"}


def values(kind):
    """Edge values for an option of the type text given."""
    out = [w for w in kind.split("|") if re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", w)]
    if "<integer-value>" in kind or "<tree-number>" in kind or "<int>" in kind:
        out += INTEGERS
    if "<real-value>" in kind:
        out += REALS
    if re.search(r"list|<taxon|<char", kind, re.I):
        out += LISTS
    if "<mean>" in kind or "<e1>" in kind or "<cAC>" in kind:
        out += VECTORS
    if "<n>" in kind:
        out += SIZES
    if "TreeNumber" in kind:
        out += TREE_NUMBERS
    if kind.startswith("#"):
        out += TREE_LISTS
    if kind.startswith("(") and not out:
        out += RESULTS
    return out or ["0", "-1", "''"]


def no_message(rc, out, err):
    """A failure (non-zero status, or a file stopped for errors) without an error line."""
    text = out + err
    failed = (rc not in (0, None) and rc < 128) or "terminated due to errors" in text
    # A show command on an empty list ends the file after its note; a help listing does too.
    noted = re.search(r"(have been defined\.|Option is nonpersistent|^Usage:)\s*\n\s*Processing of input file[^\n]*"
                      r"terminated due to errors", text, re.M)
    left = "terminated by 'leave' command" in text
    # A stand-in that is not the program it stands for fails, and says so.
    left = left or re.search(r"(?m)^External command starting with .* terminated with error code", text)
    return failed and not noted and not left and not re.search(r"(?m)^[\s*]*(Error|Warning)", text)


def option_text(name, value):
    return f" {name}={value}"


def sim_run(rng, tables, cases):
    """A simulation block with one odd value: in a set-up command's option, in a command written
    freely, or in the options of the loop's analysis."""
    base = rng.choice(sorted(SIM_BASES))
    block, setup, begin, loop = SIM_BASES[base]
    setup, loop = list(setup), list(loop)
    choice = rng.random()
    drawn = "loop"
    if choice < 0.45:
        cmd = rng.choice(SIM_COMMANDS)
        name, kind, _ = rng.choice(tables[cmd.lower()])
        drawn = cmd
        line = f"{cmd}{option_text(name, rng.choice(values(kind)))}"
        lines = [begin] if cmd == "beginSim" else setup
        at = next((k for k, l in enumerate(lines) if l.split()[0] == cmd), None)
        if at is None:
            setup.insert(rng.randrange(len(setup) + 1), line)
        else:
            # The option replaces the line's own value of it, or is added.
            kept = [w for w in lines[at].split(" ") if not w.lower().startswith(name.lower() + "=")]
            lines[at] = " ".join(kept) + option_text(name, rng.choice(values(kind)))
            begin = lines[0] if cmd == "beginSim" else begin
    elif choice < 0.75:
        line = rng.choice(SIM_FREE).format(rng.choice(SIM_FREE_VALUES))
        drawn = line.split()[0]
        if rng.random() < 0.8:
            setup.insert(rng.randrange(len(setup) + 1), line)
        else:
            loop.insert(0, line)
    else:
        cmd, name, value = rng.choice([c for c in cases if c[0] in SIM_LOOP])
        drawn = cmd
        loop[0] = " ".join(w for w in (cmd, SIM_LOOP_START.get(cmd, "")) if w)
        loop[0] += "" if name is None else option_text(name, value)
        if name and rng.random() < 0.3:
            other = rng.choice(tables[cmd])
            loop[0] += option_text(other[0], rng.choice(values(other[1])))
    lines = [f"begin {block}"] + setup + [begin] + loop + ["endSim", "end"]
    return f"sim-{base}:{drawn}", SIM_TAXA, lines


def command_run(rng, tables, cases, slashed):
    cmd, name, value = rng.choice(cases)
    # Now and then a second option of the command, or one of the command after its slash.
    extra = ""
    if name and rng.random() < 0.4:
        other = rng.choice([r for r in tables[cmd] if r[0].lower() not in PROGRAM_OPTIONS])
        extra = option_text(other[0], rng.choice(values(other[1])))
    if cmd in slashed and rng.random() < 0.5:
        other = rng.choice(tables[slashed[cmd]])
        extra += f" / {other[0]}={rng.choice(values(other[1]))}"
    data = DATA_FOR[cmd] if cmd in DATA_FOR and rng.random() < 0.7 else rng.choice(sorted(DATA))
    setting = rng.choice(SETTINGS_FOR[data] if data in SETTINGS_FOR and rng.random() < 0.7 else SETTINGS)
    return data, setting, (cmd, name, value, extra)


def command_lines(tables, setting, cmd, name, value, extra):
    command = (cmd if name is None else f"{cmd} {name}={value}") + extra
    if name and re.search(r"(?i)file|tree[fF]ile", name):
        command += " replace=yes" if "replace" in [r[0].lower() for r in tables[cmd]] else ""
    if cmd in OUTSIDE:
        option = "qmcExec" if cmd == "qsearch" else "execute"
        command += f" {option}=./{OUTSIDE[cmd]}"
    return [s for s in setting.split("; ") if s] + [command]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vokr", default=os.path.join(ROOT, "build-san", "vokr"))
    ap.add_argument("--commands", default="",
                    help="comma-separated commands or families (default: all safe ones)")
    ap.add_argument("--sim", action="store_true", help="simulation blocks instead of single commands")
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
    tables = fuzz_inputs.option_tables(os.path.abspath(args.tables_from or args.vokr), f.name, full=True,
                                       extra=HIDDEN + SIM_COMMANDS)
    os.unlink(f.name)
    wanted = set()
    for c in args.commands.split(","):
        wanted.update(FAMILIES.get(c.strip().lower(), [c.strip().lower()] if c.strip() else []))
    sim_only = {c.lower() for c in SIM_COMMANDS}
    cmds = sorted(c for c in tables if c not in SKIP and c not in sim_only and (not wanted or c in wanted))
    cases = [(cmd, name, v) for cmd in cmds for name, kind, _ in tables[cmd] for v in values(kind)
             if not (cmd in OUTSIDE and name.lower() in PROGRAM_OPTIONS)]
    cases += [(cmd, None, None) for cmd in cmds]
    # Commands that take the options of another after a slash (a search, a model).
    slashed = {c: t for c, t in SLASHED.items() if c in cmds and t in tables}
    rng = random.Random(args.seed)
    if args.sim:
        loop_cases = [(c, n, v) for c in SIM_LOOP if c in tables for n, k, _ in tables[c] for v in values(k)]
        runs = [sim_run(rng, tables, loop_cases + [(c, None, None) for c in SIM_LOOP if c in tables])
                for _ in range(args.runs)]
    elif args.all:
        runs = [(d, s, c + ("",)) for c in cases for d in DATA for s in ("", "hsearch")]
    else:
        runs = [command_run(rng, tables, cases, slashed) for _ in range(args.runs)]
    runs = [(d, DATA[d], command_lines(tables, s, *c)) if d in DATA else (d, s, c) for d, s, c in runs]
    print(f"{len(runs)} runs" + ("" if args.sim else f" of {len(cmds)} commands"), flush=True)
    # Temporary folders of the outside-program runs (kept with keepTempDir) stay in the scratch.
    scratch = tempfile.mkdtemp(prefix="fuzz_commands.", dir=args.scratch)
    fuzz_inputs.ENV["TMPDIR"] = scratch

    def go(job):
        data, data_text, lines = job
        text = ";\n".join(["execute d.nex"] + lines) + ";\nquit;\n"
        with tempfile.TemporaryDirectory(dir=scratch) as d:
            with open(os.path.join(d, "d.nex"), "w") as f:
                f.write("#NEXUS\n" + data_text + "\n")
            with open(os.path.join(d, "commands.nex"), "w") as f:
                f.write(text)
            for cmd, program in OUTSIDE.items():
                if re.search(rf"(?i)^{cmd}\b|qmcExec=\./{program}", text, re.M):
                    shutil.copy(os.path.join(STAND_INS, program), d)
            rc, out, err, _ = fuzz_inputs.run(args.vokr, d, args.timeout * (10 if args.valgrind else 1))
        found = fuzz_inputs.classify(rc, out, err, set(), set())
        grind = re.search(r"==\d+== (Invalid \w+|Conditional jump|Use of uninitialised|Mismatched|Source and "
                          r"destination|Argument)[^\n]*\n(?:==\d+==[^\n]*\n){0,6}", err)
        if not found and grind:
            frames = re.findall(r"(?:at|by) 0x[0-9A-F]+: (\S+)", grind.group(0))
            found = ("valgrind", grind.group(1) + " | " + " < ".join(frames[:4]))
        if found and found[0] == "timeout" and any(
                GROWING.match(n) and v not in ("0", "1", "-1", "2", "3")
                for n, v in re.findall(r"(\w+)=(\S+)", lines[-1] if not data.startswith("sim-") else text)):
            found = None
        if not found and no_message(rc, out, err):
            last = lines[-1].split() if not data.startswith("sim-") else ["sim", data]
            found = ("no-message", " ".join(last[:1] + [w.split("=")[0] for w in last[1:2]]))
        if not found:
            return None
        return found, data, text, err[-2500:] if found[0] == "sanitizer" else (out + err)[-800:]

    seen = set()
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for r in pool.map(go, runs):
                if not r:
                    continue
                (kind, key), data, text, tail = r
                if (kind, key) in seen:
                    continue
                seen.add((kind, key))
                print(f"=== {kind}: {key}\n--- d.nex: {data}\n{text}--- output (end)\n{tail}\n", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(seen)} distinct findings in {len(runs)} runs")


if __name__ == "__main__":
    main()
