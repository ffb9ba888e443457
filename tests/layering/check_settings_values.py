#!/usr/bin/env python3
"""Fails when the likelihood engine writes the options or keeps its context in a file-scope pointer.

The likelihood settings reach the engine as a value: a command builds the settings record
from the options where it starts an analysis and hands it, with the analysis's context, down
through the engine's parameters. What this check enforces, as far as a textual look at the
sources can tell:

1. No engine file under src/likelihood or src/species writes a field of an options record
   (any global declared `extern <Name>Options name;` or `extern <Name>UserValues name;` in
   src), whether by name (`likelihoodOptions.x = ...`, `x.y += ...`, `++x.y`), through a
   reference or pointer bound to a record in the same file (`LikelihoodOptions &o = ...;
   o.x = ...`, `p->x = ...`), or by handing out the address of a record or field
   (`&likelihoodOptions.x`), which a textual check cannot follow further.
   An engine file also names neither likelihood option record (it reads the settings it is
   given), and calls none of the functions of likelihood_session.h (the session's context
   and the one builder of settings from the options are for the boundary).
2. No file in src holds a pointer, reference or smart pointer to a LikelihoodContext at
   namespace scope, or in a static or thread_local variable (function-local or member).

Which files are the boundary, by file name (any other file in those folders is the engine):
  *_options.h, *_options.cpp            the option records, their defaults and resets
  *_option_tables.cpp, *_option_handlers.cpp
                                        the option tables and the hooks that run when a
                                        setting changes (what the set commands write through)
  *_command.h/.cpp, *_commands.h/.cpp   command handlers: they build the settings for the
                                        analysis they start and apply a command's documented
                                        effect on the options after the engine returns
  *_session.h, *_session.cpp            the session: its context, and the settings built from
                                        the options for it
  services.cpp, pending_services.cpp    the layer's entry points for the layers above (the
                                        criterion layer starts analyses through them)
The kernels (src/likelihood/kernels) are engine files.

Argument: the source root of the project. The detectors are tried on known samples first,
so that a detector that stopped matching fails the check instead of passing it silently.
"""
import pathlib
import re
import sys

ENGINE_FOLDERS = ("likelihood", "species")
BOUNDARY_NAMES = (
    re.compile(r".*_options\.(h|cpp)$"),
    re.compile(r".*_option_(tables|handlers)\.cpp$"),
    re.compile(r".*_commands?\.(h|cpp)$"),
    re.compile(r".*_session\.(h|cpp)$"),
    re.compile(r"(pending_)?services\.cpp$"),
)
LIKELIHOOD_RECORDS = ("likelihoodOptions", "likelihoodUserValues")
SESSION_HEADER = "likelihood/likelihood_session.h"
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".hpp")

ASSIGNMENT = r"(?:<<=|>>=|[-+*/%|&^]=|=(?!=)|\+\+|--)"
# A chain of member accesses and subscripts after a record's name: .x, ->x, [i], .x[i].y
MEMBER_CHAIN = r"(?:\s*(?:\.|->)\s*\w+|\s*\[[^\]]*\])+"


def is_boundary(path: pathlib.Path) -> bool:
    return any(pattern.fullmatch(path.name) for pattern in BOUNDARY_NAMES)


SPECIAL = re.compile(r"//|/\*|[\"']")


def strip_code(text: str) -> str:
    """The text with comments, string and character literals blanked; lines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        # The text up to the next comment or literal is kept as it is, in one piece.
        m = SPECIAL.search(text, i)
        j = m.start() if m else n
        if j > i:
            out.append(text[i:j])
            i = j
            continue
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A raw string keeps its delimiter simple in this code base: R"(...)".
            if c == '"' and i > 0 and text[i - 1] == "R" and text.startswith('"(', i):
                j = text.find(')"', i + 2)
                j = n if j < 0 else j + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (c if j - i > 1 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def option_records(src: pathlib.Path):
    """The option record globals and their types, from the extern declarations in src."""
    names, types = set(), set()
    declaration = re.compile(r"\bextern\s+(\w+(?:Options|UserValues))\s+(\w+)\s*;")
    for path in sorted(src.rglob("*.h")):
        for m in declaration.finditer(strip_code(path.read_text(errors="replace"))):
            types.add(m.group(1))
            names.add(m.group(2))
    return names, types


def session_functions(src: pathlib.Path):
    header = src / SESSION_HEADER
    if not header.exists():
        return None
    code = strip_code(header.read_text(errors="replace"))
    return set(re.findall(r"\b(\w+)\s*\([^;{]*\)\s*(?:noexcept\s*)?;", code))


def option_write_faults(code: str, records, record_types):
    """(offset, what) of each write to an option record's field found in the code."""
    faults = []
    # References and pointers bound to an option record in this file (not to a const one).
    aliases = set()
    if record_types:
        types = "|".join(map(re.escape, sorted(record_types)))
        for m in re.finditer(r"(?<![\w:])(const\s+)?(?:" + types + r"|auto)\s*(?:&|\*)\s*(?:const\s+)?(\w+)\s*"
                             r"(?:=\s*&?\s*(\w+))?", code):
            if m.group(1):
                continue
            bound = m.group(3)
            # `auto &x = ...` aliases a record only when bound to one by name.
            if code[m.start():m.start() + 4] == "auto" and bound not in records:
                continue
            aliases.add(m.group(2))
    targets = records | aliases
    if not targets:
        return faults
    names = "|".join(map(re.escape, sorted(targets)))
    post = re.compile(r"(?<![\w.>])(" + names + r")" + MEMBER_CHAIN + r"\s*" + ASSIGNMENT)
    pre = re.compile(r"(?:\+\+|--)\s*(" + names + r")" + MEMBER_CHAIN)
    for m in post.finditer(code):
        faults.append((m.start(), f"writes a field of {m.group(1)}"))
    for m in pre.finditer(code):
        faults.append((m.start(), f"writes a field of {m.group(1)}"))
    # The address of a record or of its field, handed to something that may write it.
    address = re.compile(r"&\s*(" + "|".join(map(re.escape, sorted(records))) + r")\b") if records else None
    if address:
        for m in address.finditer(code):
            before = code[:m.start()].rstrip()
            if before.endswith("&"):  # the logical and
                continue
            if before and (before[-1].isalnum() or before[-1] in "_)]"):  # the bitwise and
                continue
            faults.append((m.start(), f"takes the address of {m.group(1)}"))
    # The whole record replaced or cleared.
    whole = re.compile(r"(?<![\w.>])(" + "|".join(map(re.escape, sorted(records))) + r")\s*=(?!=)") if records else None
    if whole:
        for m in whole.finditer(code):
            faults.append((m.start(), f"assigns {m.group(1)}"))
    return sorted(set(faults))


def engine_reach_faults(code: str, session_names):
    faults = []
    for m in re.finditer(r"\b(" + "|".join(LIKELIHOOD_RECORDS) + r")\b", code):
        faults.append((m.start(), f"reads {m.group(1)} (the engine reads the settings it is given)"))
    if session_names:
        for m in re.finditer(r"\b(" + "|".join(map(re.escape, sorted(session_names))) + r")\s*\(", code):
            faults.append((m.start(), f"calls {m.group(1)} (the session is reached at the boundary)"))
    return faults


CONTEXT_HOLDER = (r"(?:\bLikelihoodContext\s*(?:const\s*)?[*&]+"
                  r"|\b(?:unique_ptr|shared_ptr|weak_ptr|atomic|reference_wrapper)\s*<\s*(?:const\s+)?"
                  r"LikelihoodContext\b[^<>;]*>)")
HOLDER_VARIABLE = re.compile(CONTEXT_HOLDER + r"\s*(?:const\s+)?(\w+)\s*(?=[=;{\[,]|$)")


NAMESPACE_HEAD = re.compile(r"(?:\bnamespace(?:\s+[\w:]+)?|\bextern\s*\"\s*\")\s*$")
SCOPE_MARK = re.compile(r"[{}();]")


def namespace_scope_text(code: str) -> str:
    """The code at namespace scope: every block other than a namespace's (or extern "C"'s)
    becomes an empty pair of braces, and text in parentheses is blanked; offsets are kept."""
    out = []
    stack = []  # True for a namespace's block
    other_blocks = 0  # the blocks on the stack that are not a namespace's
    statement_start = 0
    paren = 0
    at = 0  # the text before this offset is in out
    blank = "\n".join(" " * len(line) for line in code.split("\n"))
    # Only braces, parentheses and semicolons change the state; the text between two of them
    # is kept or blanked (but for its line ends) as a whole.
    for m in SCOPE_MARK.finditer(code):
        i = m.start()
        c = code[i]
        hidden = other_blocks > 0
        if i > at:
            out.append(blank[at:i] if hidden or paren else code[at:i])
        at = i + 1
        if c == "{":
            ns = not hidden and NAMESPACE_HEAD.search(code, statement_start, i) is not None
            out.append(" " if hidden or paren else c)
            stack.append(ns)
            other_blocks += not ns
            statement_start = i + 1
        elif c == "}":
            if stack:
                other_blocks -= not stack.pop()
            out.append(" " if other_blocks or paren else c)
            statement_start = i + 1
        elif hidden:
            out.append(" ")
        elif c == "(":
            paren += 1
            out.append(c)
        elif c == ")":
            paren = max(paren - 1, 0)
            out.append(c)
        elif paren:  # ;
            out.append(" ")
        else:
            out.append(c)
            statement_start = i + 1
    if at < len(code):
        out.append(blank[at:] if other_blocks or paren else code[at:])
    return "".join(out)


def context_holder_faults(code: str):
    faults = []
    # Both patterns name the type: most files need no closer look.
    if "LikelihoodContext" not in code:
        return faults
    for m in HOLDER_VARIABLE.finditer(namespace_scope_text(code)):
        faults.append((m.start(1), f"a file-scope holder of a LikelihoodContext: {m.group(1)}"))
    static = re.compile(r"\b(?:static|thread_local)\b[^;(){}]*?" + CONTEXT_HOLDER + r"\s*(?:const\s+)?(\w+)\s*(?=[=;{\[,]|$)")
    for m in static.finditer(code):
        faults.append((m.start(1), f"a file-scope holder of a LikelihoodContext: {m.group(1)}"))
    return sorted(set(faults))


def check_tree(src: pathlib.Path):
    faults = []
    records, record_types = option_records(src)
    if "likelihoodOptions" not in records:
        faults.append("src: no extern declaration of likelihoodOptions found (the record list is empty)")
    session_names = session_functions(src)
    if not session_names:
        faults.append(f"src/{SESSION_HEADER}: missing or declares no function")
    engine_files = 0
    stripped = {}

    def code_of(path):
        if path not in stripped:
            stripped[path] = strip_code(path.read_text(errors="replace"))
        return stripped[path]

    for folder in ENGINE_FOLDERS:
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or is_boundary(path):
                continue
            engine_files += 1
            code = code_of(path)
            found = option_write_faults(code, records, record_types) + engine_reach_faults(code, session_names)
            for offset, what in sorted(found):
                faults.append(f"{path.relative_to(src.parent)}:{line_of(code, offset)}: {what}")
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        code = code_of(path)
        for offset, what in context_holder_faults(code):
            faults.append(f"{path.relative_to(src.parent)}:{line_of(code, offset)}: {what}")
    return faults, engine_files


# Samples the detectors must judge right, each (code, number of faults).
WRITE_SAMPLES = [
    ("likelihoodOptions.nst = 6;", 1),
    ("likelihoodOptions.baseFreqs[2] = 0.25;", 1),
    ("likelihoodUserValues.rates [i] += 1;", 1),
    ("++likelihoodOptions.ncat;", 1),
    ("likelihoodOptions.ncat--;", 1),
    ("LikelihoodOptions &o = likelihoodOptions; o.clock = 1;", 1),
    ("LikelihoodOptions *p = &likelihoodOptions; p->clock = 1;", 2),
    ("auto &o = likelihoodOptions; o.rates |= 2;", 1),
    ("reset(&likelihoodOptions.shape);", 1),
    ("likelihoodOptions = LikelihoodOptions{};", 1),
    ("int x = likelihoodOptions.nst == 6 && likelihoodOptions.clock != 0;", 0),
    ("int y = flags & likelihoodOptions.clock;", 0),
    ("bool z = a && &likelihoodOptions != nullptr;", 0),
    ("const LikelihoodOptions &o = likelihoodOptions; int n = o.nst;", 0),
    ("void f(const LikelihoodOptions &options) { int n = options.nst; }", 0),
    ("settings.nst = 6; s.clock += 1;", 0),
]
HOLDER_SAMPLES = [
    ("LikelihoodContext *current = nullptr;", 1),
    ("namespace { LikelihoodContext *current; }", 1),
    ("namespace a::b { std::unique_ptr<LikelihoodContext> held; }", 1),
    ("static LikelihoodContext &ref = make();", 1),
    ("int f() { static LikelihoodContext *cached = nullptr; return 0; }", 1),
    ("struct S { static LikelihoodContext *current; };", 1),
    ("extern LikelihoodContext *current;", 1),
    ("thread_local const LikelihoodContext *mine;", 1),
    ("LikelihoodContext *createLikelihoodContext();", 0),
    ("LikelihoodContext &sessionContext() { static int n; return *p(n); }", 0),
    ("void run(LikelihoodContext *context, int n);", 0),
    ("struct Scorer { LikelihoodContext *context = nullptr; };", 0),
    ("void f() { LikelihoodContext *c = get(); use(c); }", 0),
    ("static int score(LikelihoodContext &context) { return 0; }", 0),
    ("std::optional<LikelihoodContext> session;", 0),
]


def self_test():
    faults = []
    records, types = {"likelihoodOptions", "likelihoodUserValues"}, {"LikelihoodOptions", "LikelihoodUserValues"}
    for code, expected in WRITE_SAMPLES:
        got = len(option_write_faults(strip_code(code), records, types))
        if got != expected:
            faults.append(f"self-test: {got} write fault(s) instead of {expected} in: {code}")
    for code, expected in HOLDER_SAMPLES:
        got = len(context_holder_faults(strip_code(code)))
        if got != expected:
            faults.append(f"self-test: {got} holder fault(s) instead of {expected} in: {code}")
    reach = engine_reach_faults(strip_code('// likelihoodOptions\nprint("likelihoodOptions");\nopenSession();'),
                                {"openSession"})
    if len(reach) != 1:
        faults.append(f"self-test: {len(reach)} reach fault(s) instead of 1 (comments and strings count)")
    for name, boundary in (("lset_command.cpp", True), ("model_partition_commands.cpp", True),
                           ("likelihood_option_tables.cpp", True), ("likelihood_option_handlers.cpp", True),
                           ("likelihood_options.cpp", True), ("likelihood_session.cpp", True),
                           ("services.cpp", True), ("pending_services.cpp", True),
                           ("model.cpp", False), ("likelihood_settings.cpp", False),
                           ("command_services.cpp", False), ("my_services.cpp", False)):
        if is_boundary(pathlib.Path(name)) != boundary:
            faults.append(f"self-test: {name} classified as {'engine' if boundary else 'boundary'}")
    return faults


def main():
    if len(sys.argv) != 2:
        print("usage: check_settings_values.py <source root>")
        return 2
    faults = self_test()
    engine_files = 0
    if not faults:
        found, engine_files = check_tree(pathlib.Path(sys.argv[1]) / "src")
        faults += found
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s)")
        return 1
    print(f"settings: {engine_files} engine files write no option and reach no session; "
          "no file-scope holder of a likelihood context")
    return 0


if __name__ == "__main__":
    sys.exit(main())
