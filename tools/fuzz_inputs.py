#!/usr/bin/env python3
"""Mutation fuzzer for vokr's input handling: a developer tool, not part of ctest.

Seeds are the end-to-end cases (tests/e2e/cases/*): each run copies a case into a scratch
folder, mutates one of its files (the command file or a data file it reads), runs
`vokr -n commands.nex` under a timeout and classifies the outcome: a signal, a sanitizer
report, a timeout, an error printed with exit status 0, a temporary file left behind.
Findings are deduplicated by their stack (or message) and each kept once, with its files,
under --out. Use the sanitizer build for the sanitizer classes:

    python3 tools/fuzz_inputs.py --vokr build-sanitize/vokr --runs 2000 --jobs 3
    python3 tools/fuzz_inputs.py --vokr build-sanitize/vokr --cases 'data_*' --mutators truncate
    python3 tools/fuzz_inputs.py --vokr build-sanitize/vokr --matrix     # small data x commands
    python3 tools/fuzz_inputs.py --vokr build/vokr --settings            # failed options restore

Run it under `nice -n 10`. Option values of the wrong kind are generated from the program's own
option tables (`<command> ?` for every command listed by `help`).
"""
import argparse
import concurrent.futures
import fnmatch
import functools
import hashlib
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = os.path.join(ROOT, "tests", "e2e", "cases")

ENV = dict(os.environ,
           ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1",
           LSAN_OPTIONS="suppressions=" + os.path.join(ROOT, "tests", "lsan.supp"),
           UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")

# Commands that reach outside the scratch folder (shell, folders, removal, outside programs, the
# network): never generated, and seeds that use them or name devices are left out, so that a
# mutation can neither touch the machine nor, run as root, replace a device.
UNSAFE_COMMANDS = {"!", "cd", "rm", "python", "edit", "checkversion", "runastral", "runbpp", "runfasttree",
                   "rungarli", "runraxml"}
UNSAFE_SEED = re.compile(r"(?im)/dev/|^\s*(!|cd\b|rm\b|python|begin\s+python|run(astral|bpp|fasttree|garli|raxml))")

TOKEN = re.compile(r"'(?:[^']|'')*'?|\"[^\"]*\"?|\[[^\]]*\]?|[A-Za-z0-9_.+\-]+|\s+|.", re.S)

BAD_NUMBERS = ["-1", "0", "-0", "1e308", "-1e308", "1e-320", "99999999999999999999", "2147483648",
               "-2147483649", "4294967296", "nan", "NaN", "inf", "-inf", "1e", "0x10", "1-", "-", ".", "1.5"]
BAD_VALUES = BAD_NUMBERS + ["1", "2", "3", "100", "1000000", "0.0", "1e-300", "0.999999", "1.0000001", "", "''", "'", "(", ")", "(1 2", "yes", "no", "all", "none", "x" * 5000,
                            "=", ";", "1-0", "3-1", "1:2:3", "0:0:0:0", "{1 2", "[", "\"a"]


def tokens(text):
    # A blank for an empty text, so that every mutator has a token to work on.
    return TOKEN.findall(text) or [" "]


def words(toks):
    return [i for i, t in enumerate(toks) if not t.isspace()] or [0]


def m_truncate(text, toks, rng, opts):
    idx = words(toks)
    cut = rng.choice(idx) if idx else 0
    return "".join(toks[:cut])


def m_delete(text, toks, rng, opts):
    i = rng.choice(words(toks))
    return "".join(toks[:i] + toks[i + 1:])


def m_duplicate(text, toks, rng, opts):
    i = rng.choice(words(toks))
    return "".join(toks[:i + 1] + [" "] + toks[i:])


def m_swap(text, toks, rng, opts):
    idx = words(toks)
    i, j = rng.choice(idx), rng.choice(idx)
    toks = list(toks)
    toks[i], toks[j] = toks[j], toks[i]
    return "".join(toks)


def m_number(text, toks, rng, opts):
    idx = [i for i, t in enumerate(toks) if re.fullmatch(r"[+-]?\d+(\.\d+)?", t)] or words(toks)
    i = rng.choice(idx)
    return "".join(toks[:i] + [rng.choice(BAD_NUMBERS)] + toks[i + 1:])


def m_insert(text, toks, rng, opts):
    junk = rng.choice(["[", "]", "'", "\"", "(", ")", "((", "))", ";", ",", "=", "{", "}", "\x00",
                       "\xff\xfe", "x" * 70000, "''", "[[", "\r", "\t", "-", "*", "&", "#", "\\"])
    i = rng.randrange(len(toks) + 1)
    return "".join(toks[:i] + [junk] + toks[i:])


def m_binary(text, toks, rng, opts):
    b = list(text)
    for _ in range(rng.randint(1, 8)):
        if b:
            b[rng.randrange(len(b))] = chr(rng.randrange(256))
    return "".join(b)


def m_crlf(text, toks, rng, opts):
    return text.replace("\n", rng.choice(["\r\n", "\r"]))


def m_names(text, toks, rng, opts):
    idx = [i for i, t in enumerate(toks) if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", t)]
    if not idx:
        return m_delete(text, toks, rng, opts)
    i = rng.choice(idx)
    j = rng.choice(idx)
    new = rng.choice(["''", toks[j], "_", "x" * 300, "'a b'", "1", "'" + "'" * 4 + "'"])
    return "".join(toks[:i] + [new] + toks[i + 1:])


def m_dimensions(text, toks, rng, opts):
    pat = re.compile(r"(?i)\b(ntax|nchar|ntaxa|nchars|nstates)\s*=\s*\d+")
    hits = list(pat.finditer(text))
    if not hits:
        return m_number(text, toks, rng, opts)
    h = rng.choice(hits)
    value = rng.choice(["0", "1", "2", "3", "-1", "100000000", "4294967297", str(rng.randint(1, 200))])
    return text[:h.start()] + h.group(1) + "=" + value + text[h.end():]


def m_rows(text, toks, rng, opts):
    lines = text.split("\n")
    i = rng.randrange(len(lines))
    if rng.random() < 0.5:
        del lines[i]
    else:
        lines.insert(i, lines[i])
    return "\n".join(lines)


def m_block(text, toks, rng, opts):
    m = list(re.finditer(r"(?i)\bbegin\s+\w+\s*;", text))
    if not m:
        return m_insert(text, toks, rng, opts)
    h = rng.choice(m)
    choice = rng.random()
    if choice < 0.4:
        return text[:h.end()] + "\n" + h.group(0) + "\n" + text[h.end():]
    if choice < 0.7:
        return text[:h.end()] + "\nend;\n" + text[h.end():]
    e = text.find("end", h.end())
    return text[:h.start()] + text[h.start():e if e > 0 else len(text)]


def m_option(text, toks, rng, opts):
    # A command of the file given an option with a value of the wrong kind.
    lines = text.split("\n")
    cands = [i for i, l in enumerate(lines) if l.strip().split(" ")[0].rstrip(";").lower() in opts]
    if not cands:
        return m_number(text, toks, rng, opts)
    i = rng.choice(cands)
    line = lines[i]
    cmd = line.strip().split(" ")[0].rstrip(";").lower()
    names = opts[cmd]
    if not names:
        return m_number(text, toks, rng, opts)
    extra = " ".join(f"{rng.choice(names)}={rng.choice(BAD_VALUES)}" for _ in range(rng.randint(1, 3)))
    semi = line.rfind(";")
    lines[i] = line[:semi] + " " + extra + line[semi:] if semi >= 0 else line + " " + extra
    return "\n".join(lines)


def m_command(text, toks, rng, opts):
    # Any command, with options of any kind, put in place of a line of the file.
    lines = text.split("\n")
    cmd = rng.choice(sorted(c for c in opts if c not in UNSAFE_COMMANDS))
    names = opts[cmd]
    extra = " ".join(f"{rng.choice(names)}={rng.choice(BAD_VALUES)}" for _ in range(rng.randint(0, 3))) if names else ""
    i = rng.randrange(len(lines) + 1)
    return "\n".join(lines[:i] + [f"{cmd} {extra};"] + lines[i:])


def m_deep(text, toks, rng, opts):
    # A tree description (or any parenthesis) given very deep nesting, opened only or balanced.
    idx = [i for i, t in enumerate(toks) if t == "("] or [rng.randrange(len(toks) + 1)]
    i = rng.choice(idx)
    n = rng.choice([1000, 50000, 300000])
    tail = ")" * n if rng.random() < 0.5 else ""
    return "".join(toks[:i]) + "(" * n + "a" + tail + "".join(toks[i:])


def m_unterminated(text, toks, rng, opts):
    # A quote, comment, block or command left open at a random point, the rest of the file cut.
    i = rng.choice(words(toks))
    return "".join(toks[:i]) + rng.choice(["'", "[", "[!", "\"", "begin trees;", "begin data;", "begin sets;",
                                           "begin assumptions;", "begin foo;", "tree t = (", "matrix", "translate 1"])


def m_foreign_block(text, toks, rng, opts):
    # An unknown block, or a known block whose end is missing or given twice, put between blocks.
    ends = [m.end() for m in re.finditer(r"(?i)\bend(block)?\s*;", text)] or [len(text)]
    at = rng.choice([0] + ends)
    block = rng.choice(["begin foo; bar baz; end;", "begin foo; [end;] 'end;' end;", "begin foo;",
                        "begin trees; end;", "begin sets; end;", "begin assumptions; end;", "begin data; end;",
                        "begin taxa; end;", "begin characters; end;", "begin codons; end;", "begin distances; end;",
                        "end;", "begin; end;", "begin trees; tree t = ((a,b),(c,d)); tree t = (a,(b,c)); end;",
                        "begin sets; charset x = 1-1000000; taxset y = 0; charpartition p = a:1-3, b:2-4; end;",
                        "begin assumptions; usertype u stepmatrix = 2 0 1 1 0 ; wtset w = 1:1-3, 2:3; end;"])
    return text[:at] + "\n" + block + "\n" + text[at:]


def m_labels(text, toks, rng, opts):
    # A taxon or character label replaced by another one of the file (duplicates), an empty or a
    # numeric one, or one far too long.
    idx = [i for i, t in enumerate(toks) if re.fullmatch(r"[A-Za-z][A-Za-z0-9_.]*|'(?:[^']|'')*'", t)
           and t.lower() not in ("begin", "end", "matrix", "dimensions", "format", "tree", "translate")]
    if not idx:
        return m_names(text, toks, rng, opts)
    i, j = rng.choice(idx), rng.choice(idx)
    new = rng.choice([toks[j], "''", "'" + "x" * 100000 + "'", "0", "1", "-1", "'1 2'", "'('", "'a;b'", "'\x00'"])
    return "".join(toks[:i] + [new] + toks[i + 1:])


def m_long_token(text, toks, rng, opts):
    # A word, number or quoted string of the file made very long.
    i = rng.choice(words(toks))
    t = toks[i]
    n = rng.choice([255, 256, 257, 1023, 1024, 1025, 4096, 65536, 1 << 20])
    if t[:1] == "'":
        return "".join(toks[:i] + ["'" + "q" * n + "'"] + toks[i + 1:])
    if t[:1].isdigit():
        return "".join(toks[:i] + ["9" * n if rng.random() < 0.5 else "0." + "1" * n] + toks[i + 1:])
    return "".join(toks[:i] + [(t * (n // max(1, len(t)) + 1))[:n]] + toks[i + 1:])


MUTATORS = {f.__name__[2:]: f for f in [m_truncate, m_delete, m_duplicate, m_swap, m_number, m_insert, m_binary,
                                        m_crlf, m_names, m_dimensions, m_rows, m_block, m_option, m_command,
                                        m_deep, m_unterminated, m_foreign_block, m_labels, m_long_token]}


MEMORY_MB = 4000


def limit_memory():
    # The address space of a plain build bounded, so that a run-away allocation fails instead
    # of filling the machine; a sanitizer build reserves far more address space than it uses and
    # is bounded by its resident size instead (hard_rss_limit_mb).
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_MB << 20, MEMORY_MB << 20))


@functools.lru_cache(maxsize=None)
def sanitized_build(vokr):
    """Whether the binary was built with AddressSanitizer (whatever its folder is named)."""
    with open(vokr, "rb") as f:
        return b"__asan_init" in f.read()


def run(vokr, folder, timeout, console=None):
    """vokr -n on commands.nex in folder, or on the console lines given."""
    start = time.time()
    sanitized = sanitized_build(vokr)
    env = dict(ENV, HOME=folder)
    env["ASAN_OPTIONS"] += f":hard_rss_limit_mb={MEMORY_MB}"
    try:
        p = subprocess.run([vokr, "-n"] + ([] if console else ["commands.nex"]), cwd=folder, env=env,
                           input=(console or "").encode(), capture_output=True, timeout=timeout,
                           preexec_fn=None if sanitized else limit_memory)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), time.time() - start
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("latin-1")
        return None, out, (e.stderr or b"").decode("latin-1"), timeout


def classify(rc, out, err, before, after):
    """A fault's class and key for deduplication, or None."""
    frames = re.findall(r"#\d+ 0x[0-9a-f]+ in (\S+)", err)
    own = [f for f in frames if not re.match(r"(__|std::|operator|malloc|free|calloc|realloc)", f)][:4]
    if "Sanitizer" in err or "runtime error:" in err:
        kind = re.search(r"(ERROR: \w+Sanitizer: [\w-]+|runtime error: [^\n]{0,60})", err)
        what = kind.group(1) if kind else "sanitizer"
        what = re.sub(r"0x[0-9a-f]+|\d+", "N", what)
        return "sanitizer", what + " | " + " < ".join(own)
    if rc is None:
        return "timeout", (out.strip().splitlines() or [""])[-1][:80]
    if rc < 0 or rc >= 128:
        return "signal", f"{rc} " + " < ".join(own)
    left = [f for f in after - before if re.search(r"(?i)(\.tmp|~$|\.part$|\.partial$|tmp[0-9a-z]{4,})", f)]
    if left:
        return "tempfile", "left " + ",".join(sorted(re.sub(r"\d+", "N", f) for f in left))[:80]
    if rc == 0 and re.search(r"(?m)^Error(\(#\d+\))?:", err):
        msg = re.search(r"(?m)^Error[^\n]*", err).group(0)
        return "error-status-0", re.sub(r"'[^']*'|\"[^\"]*\"|\d+", "_", msg)[:80]
    return None


def parse_tables(out):
    """The rows (name, type, current value) of every option table in a `<command> ?` listing."""
    rows = []
    for table in out.split("Keyword ---")[1:]:
        for line in table.split("\n\n")[0].splitlines()[1:]:
            if line[:1].isalpha():
                rows.append([line[:16].strip(), line[16:66].strip(), line[67:].strip()])
            elif line.strip().startswith("|") and rows:
                rows[-1][1] += line[16:66].strip()
                rows[-1][2] = line[67:].strip() or rows[-1][2]
    return rows


def option_tables(vokr, data, full=False, extra=()):
    """Options of every command, from `help` and `<command> ?` with a data file executed (and of
    the commands named in extra, which the help listing hides)."""
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(data, d)
        pre = f"execute {os.path.basename(data)};\n"
        with open(os.path.join(d, "commands.nex"), "w") as f:
            f.write(pre + "help;\nquit;\n")
        _, out, _, _ = run(vokr, d, 30)
        cmds = re.findall(r"[ *]([A-Za-z!][A-Za-z]*)", "\n".join(
            l for l in out.split("The following commands are always available:")[-1].splitlines()
            if l.startswith((" ", "*")))) + list(extra)
        opts = {}
        for cmd in cmds:
            with open(os.path.join(d, "commands.nex"), "w") as f:
                f.write(pre + f"{cmd} ?;\nquit;\n")
            _, out, _, _ = run(vokr, d, 30)
            rows = parse_tables(out)
            opts[cmd.lower()] = rows if full else [r[0] for r in rows]
        return opts


def alternative(kind, current):
    """A valid value other than the current one, from an option's type text, or None."""
    for word in kind.split("|"):
        if word == "<real-value>":
            return "0.75"
        if word == "<integer-value>":
            return "3"
        if re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", word) and word.lower() != current.lstrip("*").lower():
            return word
    return None


def settings_check(args):
    """Every command given other valid values for all its options and then one bad value:
    the failed command must leave every setting as it was."""
    data = os.path.join(ROOT, "tests", "data", "rana.nex")
    tables = option_tables(args.vokr, data, full=True)
    faults = 0
    for cmd, rows in sorted(tables.items()):
        pairs = [(r[0], alternative(r[1], r[2])) for r in rows]
        pairs = [f"{n}={v}" for n, v in pairs if v]
        bad = next((r[0] for r in rows if r[1] == "no|yes"), None)
        if not pairs or not bad:
            continue
        with tempfile.TemporaryDirectory(dir=args.scratch) as d:
            shutil.copy(data, d)
            console = f"execute rana.nex;\n{cmd} ?;\n{cmd} {' '.join(pairs)} {bad}=maybe;\n{cmd} ?;\nquit;\n"
            rc, out, err, _ = run(args.vokr, d, args.timeout, console)
        listings = [p for p in re.split(r"(?im)^Usage: ", out)[1:]]
        if len(listings) < 2 or parse_tables(listings[0]) != parse_tables(listings[-1]):
            faults += 1
            before, after = (parse_tables(listings[0]), parse_tables(listings[-1])) if len(listings) > 1 else ([], [])
            changed = [f"{a[0]}: {a[2]} -> {b[2]}" for a, b in zip(before, after) if a != b]
            print(f"{cmd}: settings changed by a failed command ({len(listings)} listings): {changed[:6]}")
        if "Sanitizer" in err or "runtime error:" in err:
            print(f"{cmd}: sanitizer report\n{err[-3000:]}")
    print(f"{faults} commands left settings changed")


# Small and degenerate data sets for --matrix: every command is run on each, with and without
# trees in memory.
SMALL_DATA = {
    "one-taxon": "begin data; dimensions ntax=1 nchar=4; format datatype=dna; matrix a ACGT; end;",
    "two-taxa": "begin data; dimensions ntax=2 nchar=4; format datatype=dna; matrix a ACGT b ACGA; end;",
    "three-taxa": "begin data; dimensions ntax=3 nchar=4; format datatype=dna; matrix a ACGT b ACGA c AGGA; end;",
    "all-missing": "begin data; dimensions ntax=4 nchar=4; format datatype=dna; matrix a ???? b ???? c ???? d ????; end;",
    "one-state": "begin data; dimensions ntax=4 nchar=4; format datatype=dna; matrix a AAAA b AAAA c AAAA d AAAA; end;",
    "all-gaps": "begin data; dimensions ntax=4 nchar=4; format datatype=dna gap=-; matrix a ---- b ---- c ---A d ----; end;",
    "one-character": "begin data; dimensions ntax=4 nchar=1; format datatype=dna; matrix a A b C c G d T; end;",
    "all-excluded": "begin data; dimensions ntax=5 nchar=4; format datatype=dna; matrix a ACGT b ACGA c AGGA d TTTT "
                    "e TTTA; end; exclude all;",
    "three-left": "begin data; dimensions ntax=5 nchar=4; format datatype=dna; matrix a ACGT b ACGA c AGGA d TTTT "
                  "e TTTA; end; delete 1-2;",
    "wide-symbols": "begin data; dimensions ntax=5 nchar=4; format datatype=standard symbols=\"0~9 A~V\"; matrix "
                    "a 0V1A b V0AB c AB2C d ?C0V e (0V)1?2; end;",
    "protein": "begin data; dimensions ntax=4 nchar=3; format datatype=protein; matrix a ACD b XXX c ??? d A-C; end;",
    "restriction": "begin data; dimensions ntax=4 nchar=4; format datatype=restriction; matrix a 0101 b 0111 "
                   "c 1111 d 0000; end;",
    "codons": "begin data; dimensions ntax=4 nchar=6; format datatype=dna; matrix a ATGAAA b ATGAAG c TAAAAA "
              "d ATGTGA; end;",
    "dollo": "begin data; dimensions ntax=4 nchar=4; format datatype=standard symbols=\"01\"; matrix a 0101 "
             "b 0111 c 1111 d 0000; end; ctype dollo: all; pset includeanc;",
    "irreversible": "begin data; dimensions ntax=4 nchar=4; format datatype=standard symbols=\"012\"; matrix "
                    "a 0121 b 0111 c 1211 d 0002; end; ctype irrev: all;",
    "distances": "begin taxa; dimensions ntax=4; taxlabels a b c d; end; begin distances; format triangle=lower; "
                 "matrix a 0 b 0 0 c 0 0 0 d 0 0 0 0; end;",
}

# What is in memory before the command: nothing, the trees of a search, those trees rooted,
# and trees with branch lengths of a distance method.
TREE_STATES = ["", "hsearch", "hsearch; roottrees", "nj"]

# Options worth a run of their own on the small data sets.
MATRIX_EXTRA = ["lscores / siteLikes=yes khtest", "lset nst=6 rates=gamma pinvar=estimate; lscores",
                "set criterion=likelihood; hsearch", "set criterion=likelihood; bandb",
                "set criterion=distance; hsearch", "dset distance=logdet; nj", "dset distance=ml; nj",
                "describetrees / plot=phylogram", "pscores / ci ri rc", "roottrees rootMethod=midpoint",
                "lset mtype=codon; lscores", "lset mtype=aa; lscores", "savetrees file=t.tre brLens=yes replace"]


def matrix_check(args):
    """Every command, bare and with some options, on each small data set, with and without
    trees in memory; each crash, sanitizer report or hang printed once per data set and command."""
    tables = option_tables(args.vokr, os.path.join(ROOT, "tests", "data", "rana.nex"), full=True)
    cmds = sorted(c for c in tables if c not in UNSAFE_COMMANDS and c not in ("quit", "exit", "help", "log", "time"))
    runs = [(name, trees, cmd) for name in SMALL_DATA for trees in TREE_STATES for cmd in cmds + MATRIX_EXTRA]
    if args.matrix_options:
        # Each value of each option (the keywords of its type, extreme numbers), on two data
        # sets drawn at random, with trees in memory.
        rng = random.Random(args.seed)
        runs = []
        for cmd in cmds:
            for name, kind, _ in tables[cmd]:
                values = [w for w in kind.split("|") if re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", w)]
                if "<integer-value>" in kind or "<real-value>" in kind:
                    values += args.numbers.split(",")
                for v in values:
                    for data in rng.sample(sorted(SMALL_DATA), 2):
                        runs.append((data, rng.choice(TREE_STATES[1:]), f"{cmd} {name}={v}"))

    def go(job):
        name, trees, cmd = job
        with tempfile.TemporaryDirectory(dir=args.scratch) as d:
            with open(os.path.join(d, "d.nex"), "w") as f:
                f.write("#NEXUS\n" + SMALL_DATA[name] + "\n")
            lines = ["execute d.nex"] + (trees.split("; ") if trees else []) + cmd.split("; ")
            with open(os.path.join(d, "commands.nex"), "w") as f:
                f.write(";\n".join(lines) + ";\nquit;\n")
            rc, out, err, _ = run(args.vokr, d, args.timeout)
            found = classify(rc, out, err, set(), set())
            return (name, trees, cmd, found) if found and found[0] != "error-status-0" else None

    faults = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for r in pool.map(go, runs):
            if r:
                faults += 1
                name, trees, cmd, (kind, key) = r
                print(f"{name:14} {trees:22} {cmd:40} {kind}: {key}", flush=True)
    print(f"{faults} faults in {len(runs)} runs")


def one(args, case, target, mutator, seed, opts):
    rng = random.Random(seed)
    scratch = tempfile.mkdtemp(prefix="fuzz-", dir=args.scratch)
    try:
        folder = os.path.join(scratch, "w")
        shutil.copytree(case, folder, ignore=shutil.ignore_patterns("expected"))
        path = os.path.join(folder, target)
        with open(path, encoding="latin-1", newline="") as f:
            text = f.read()
        mutated = text
        for name in mutator.split("+"):
            mutated = MUTATORS[name](mutated, tokens(mutated), rng, opts)
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(mutated)
        before = set(os.listdir(folder))
        # At the console quotes and comments end with the line and commands come from the
        # command buffer: the mutated command file typed there instead of executed.
        console = mutated if args.console and target == "commands.nex" else None
        rc, out, err, secs = run(args.vokr, folder, args.timeout, console)
        found = classify(rc, out, err, before, set(os.listdir(folder)))
        if found and console and found[0] == "error-status-0":
            found = None  # at the console an error ends the command only
        if not found:
            shutil.rmtree(scratch, ignore_errors=True)
            return None
        kind, key = found
        digest = hashlib.sha1(f"{kind}|{key}".encode()).hexdigest()[:10]
        return kind, key, digest, folder, scratch, (rc, out, err, case, target, mutator, seed)
    except Exception as e:  # a mutation that cannot be written is no finding
        shutil.rmtree(scratch, ignore_errors=True)
        print("fuzzer error:", e, file=sys.stderr)
        return None


def main():
    global MEMORY_MB
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vokr", default=os.path.join(ROOT, "build-sanitize", "vokr"))
    ap.add_argument("--cases", default="*", help="glob of case names to take as seeds")
    ap.add_argument("--mutators", default=",".join(MUTATORS))
    ap.add_argument("--runs", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=5.0)
    ap.add_argument("--seed-limit", type=float, default=2.0, help="skip seeds whose own run takes longer (s)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--depth", type=int, default=2, help="most mutations applied to one file")
    ap.add_argument("--out", default="fuzz-findings")
    ap.add_argument("--scratch", default=None)
    ap.add_argument("--console", action="store_true", help="type mutated command files at the console")
    ap.add_argument("--memory", type=int, default=MEMORY_MB, help="most memory of one run (MB)")
    ap.add_argument("--settings", action="store_true", help="check that failed commands restore settings")
    ap.add_argument("--matrix", action="store_true", help="every command on small and degenerate data sets")
    ap.add_argument("--matrix-options", action="store_true", help="with --matrix: every value of every option")
    ap.add_argument("--numbers", default="0,1,2,-1,1000000000,0.5,1e-300",
                    help="with --matrix-options: the values tried for numeric options")
    args = ap.parse_args()
    args.vokr = os.path.abspath(args.vokr)
    MEMORY_MB = args.memory
    if args.settings:
        return settings_check(args)
    if args.matrix:
        return matrix_check(args)
    os.makedirs(args.out, exist_ok=True)
    opts = option_tables(args.vokr, os.path.join(ROOT, "tests", "data", "rana.nex"))
    def screen(name):
        case = os.path.join(CASES, name)
        for folder, _, names in os.walk(case):
            for f in names:
                with open(os.path.join(folder, f), encoding="latin-1") as text:
                    if UNSAFE_SEED.search(text.read()):
                        return None
        with tempfile.TemporaryDirectory(dir=args.scratch) as d:
            shutil.copytree(case, os.path.join(d, "w"), ignore=shutil.ignore_patterns("expected"))
            rc, _, _, secs = run(args.vokr, os.path.join(d, "w"), args.seed_limit * 3)
        if rc is None or secs > args.seed_limit:
            return None
        files = [f for f in os.listdir(case) if f != "expected" and os.path.isfile(os.path.join(case, f))
                 and os.path.getsize(os.path.join(case, f)) < 2_000_000]
        return case, files

    names = [n for n in sorted(os.listdir(CASES)) if fnmatch.fnmatch(n, args.cases)
             and os.path.exists(os.path.join(CASES, n, "commands.nex"))]
    # The seeds that passed screening are kept beside the findings, for the next run with the
    # same --out (screening runs every case once).
    kept = os.path.join(args.out, "seeds.txt")
    if os.path.exists(kept):
        with open(kept) as f:
            known = set(f.read().split())
        names = [n for n in names if n in known]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        cases = [c for c in pool.map(screen, names) if c] if not os.path.exists(kept) else \
            [(os.path.join(CASES, n), [f for f in os.listdir(os.path.join(CASES, n)) if f != "expected"
              and os.path.isfile(os.path.join(CASES, n, f)) and os.path.getsize(os.path.join(CASES, n, f)) < 2_000_000])
             for n in names]
    with open(kept, "w") as f:
        f.write("\n".join(os.path.basename(c) for c, _ in cases) + "\n")
    print(f"{len(cases)} seed cases, {sum(len(o) for o in opts.values())} options of {len(opts)} commands")
    rng = random.Random(args.seed)
    mutators = args.mutators.split(",")
    seen = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = []
        for _ in range(args.runs):
            case, files = rng.choice(cases)
            chain = "+".join(rng.choice(mutators) for _ in range(rng.randint(1, args.depth)))
            jobs.append(pool.submit(one, args, case, rng.choice(files), chain, rng.randrange(1 << 30), opts))
        for job in concurrent.futures.as_completed(jobs):
            r = job.result()
            if not r:
                continue
            kind, key, digest, folder, scratch, (rc, out, err, case, target, mutator, seed) = r
            seen[digest] = seen.get(digest, 0) + 1
            dest = os.path.join(args.out, f"{kind}-{digest}")
            if not os.path.exists(dest):
                shutil.copytree(folder, dest)
                with open(os.path.join(dest, "FINDING"), "w") as f:
                    f.write(f"{kind}: {key}\nseed case {os.path.basename(case)}, file {target}, "
                            f"mutator {mutator}, seed {seed}, status {rc}\n--- stderr\n{err[-6000:]}\n"
                            f"--- stdout (end)\n{out[-3000:]}\n")
                print(f"NEW {kind}: {key}  ({dest})", flush=True)
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(seen)} distinct findings")


if __name__ == "__main__":
    main()
