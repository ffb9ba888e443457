#!/usr/bin/env python3
"""Runs one end-to-end case: vokr on a command file in a fresh directory.

A case is a folder holding the files the run needs (as a rule one command
file, commands.nex) and the file `expected`:

    status: 0                     exit status (default 0)
    args: -n commands.nex         command line after the program (this default)
    mask: REGEX                   extra text to mask, any number of lines
    banner: keep                  compare the start-up banner too (see below)
    timeout: SECONDS              time limit of the run (default 300)
    filesize: BYTES               largest file the run may write (as `ulimit -f`; none by default)
    --- stdout
    ...what the program prints on standard output...
    --- stderr
    ...what it prints on standard error...
    --- file run.log
    ...the contents of a file it writes, relative to the working directory...

The rules, the same for every case (so that any case can be regenerated with
--update and its diff read as a change of behaviour):
- Standard error is always checked: without a `--- stderr` section it must be
  empty. --update writes the section only when something was printed there.
- The start-up banner (from the program's name down to the line on
  multithreading and the blank line after it) is cut from standard output
  before the comparison, unless the case says `banner: keep`; the banner and
  version are checked once, in the cases `banner` and `cmdline_version`.
- The run's folders are written as placeholders on both sides: <WORK> for the
  working directory, <HOME> for HOME and <TMP> for the temporary folder that
  holds them (wherever TMPDIR puts it).
- Dates, clock times and build stamps are masked on both sides.
- Progress bars (a title line ending in "..." and the redrawn bar) are cut
  from standard error: they appear only for work that lasts over a second,
  so whether they do depends on the machine, not on the program.
- Of the rows of a search's status table (each starting with the elapsed
  time), only the last of a run of rows is compared: the rows before it are
  printed whenever the status interval passes, so how many there are depends
  on the machine's speed, not on the program. For the same reason the
  "Taxa added" field of the rows is masked on both sides: the count is shown
  only on a replicate's first row after the stepwise addition, and whether
  the last row is that first row depends on the rows printed before it.
- A section whose text does not end with a newline (a last prompt) is
  followed by the line `\ No newline at end of section`.

Everything in the folder but `expected` is copied into a fresh working
directory; a `home` subfolder becomes the contents of HOME (a fresh folder
in any case); a file `stdin` is the program's standard input (otherwise it
reads nothing). With --update the actual results are written back to
`expected`.
"""
import argparse
import difflib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

MASKS = [
    r"\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\w* +(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\w* +\d+,? +(\d\d:\d\d(:\d\d)?( +\d{4})?|\d{4})",
    r"\b\d{4}-\d\d-\d\d([ T]\d\d:\d\d(:\d\d)?)?",
    r"\b\d?\d:\d\d:\d\d(\.\d+)?\b",
    r"\bbuild [0-9A-Za-z.+-]+",
    r"\bbuilt on [A-Z][a-z]{2} [ \d]\d \d{4}",
    r"(?i)\btime used\s*=.*",
    r"(?i)\b\d+(\.\d+)? (sec|secs|seconds)\b",
]

NO_NEWLINE = "\\ No newline at end of section\n"

# A progress bar on standard error: its title line and every redrawing of the bar.
PROGRESS = re.compile(r"\n(?:[^\n\r]*\.\.\.)?\n(?:\r\[[# ]{50}\] \d{1,3}\.\d% )+\n?")

# A run of status rows of a search (elapsed time first, then the counts), up to its last row.
STATUS_ROW = re.compile(r"^ *\d+:\d\d:\d\d +\S")
STATUS_ROWS = re.compile(r"(?m)(?:^ *\d+:\d\d:\d\d +\S[^\n]*\n)+(?=^ *\d+:\d\d:\d\d +\S)")

# The banner at the start of standard output: from the line with the program's name down to
# the line on multithreading and the blank line that follows it.
BANNER = re.compile(r"\A\n?V O K R \*\n(?:.*\n)*?[ \t]*Multithreading [^\n]*\n\n?")


def placeholders(text, folders):
    """Writes the run's own folders as their placeholders."""
    for path, name in folders:
        text = text.replace(path, name)
    return text


# Seconds a case may run. A case whose outside program cannot help being slow on a loaded
# machine (RAxML's threads wait on each other by spinning) says so with its own limit.
DEFAULT_TIMEOUT = 300


def kill_session(session):
    """Kills every process of the session: vokr puts the programs it runs in process groups
    of their own, which outlive it otherwise."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:
                os.kill(int(entry), signal.SIGKILL)
        except (OSError, IndexError, ValueError):
            pass


def default_header():
    return {"status": "0", "args": "-n commands.nex", "mask": [], "banner": "", "timeout": str(DEFAULT_TIMEOUT),
            "filesize": ""}


def parse_expected(path):
    header, sections, current = default_header(), {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("--- "):
                current = line[4:].rstrip("\n")
                sections[current] = []
            elif current is None:
                if line.strip() and ":" in line:
                    key, value = line.split(":", 1)
                    key, value = key.strip(), value.strip()
                    if key == "mask":
                        header["mask"].append(value)
                    else:
                        header[key] = value
            elif line == NO_NEWLINE and sections[current]:
                sections[current][-1] = sections[current][-1][:-1]
            else:
                sections[current].append(line)
    return header, {k: "".join(v) for k, v in sections.items()}


def mask_taxa_added(text):
    """Masks the "Taxa added" field of the rows of search status tables."""
    lines = text.split("\n")
    column = None
    for i, line in enumerate(lines):
        fields = line.split()
        if fields[:1] == ["time"] and "added" in fields:
            column = fields.index("added")
        elif column is not None and STATUS_ROW.match(line) and len(fields) > column:
            fields[column] = "<MASKED>"
            lines[i] = " ".join(fields)
        elif column is not None and not re.match(r"^ *-+$", line):
            column = None
    return "\n".join(lines)


def mask(text, extra):
    text = mask_taxa_added(text)
    for pattern in MASKS + extra:
        text = re.sub(pattern, "<MASKED>", text)
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vokr", required=True)
    ap.add_argument("--case", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the working directory")
    opts = ap.parse_args()

    case = os.path.abspath(opts.case)
    expected_path = os.path.join(case, "expected")
    header, sections = parse_expected(expected_path) if os.path.exists(expected_path) else (
        default_header(), {"stdout": ""})
    sections.setdefault("stdout", "")
    sections.setdefault("stderr", "")

    root = tempfile.mkdtemp(prefix="vokr-e2e-")
    work, home = os.path.join(root, "work"), os.path.join(root, "home")
    os.makedirs(work)
    os.makedirs(home)
    for name in os.listdir(case):
        src = os.path.join(case, name)
        if name == "expected":
            continue
        if name == "home":
            shutil.copytree(src, home, dirs_exist_ok=True)
        elif os.path.isdir(src):
            shutil.copytree(src, os.path.join(work, name))
        else:
            shutil.copy(src, work)

    env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
    env["HOME"] = home
    env["TERM"] = "dumb"
    stdin_path = os.path.join(work, "stdin")
    stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
    def limit_file_size():
        size = int(header["filesize"])
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    # A session of its own, so that a run out of time ends with the programs it started.
    with subprocess.Popen([opts.vokr] + header["args"].split(), cwd=work, env=env, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          preexec_fn=limit_file_size if header["filesize"] else None) as proc:
        try:
            stdout, stderr = proc.communicate(timeout=float(header["timeout"]))
        except subprocess.TimeoutExpired:
            kill_session(proc.pid)
            proc.communicate()
            print("case timed out after %s seconds" % header["timeout"])
            return 1
    # The longer paths first, each also as the system resolves it (TMPDIR may be a link).
    folders = []
    for path, name in ((work, "<WORK>"), (home, "<HOME>"), (root, "<TMP>")):
        for form in sorted({os.path.realpath(path), path}, key=len, reverse=True):
            folders.append((form, name))
    actual = {
        "stdout": stdout.decode("utf-8", "replace"),
        "stderr": stderr.decode("utf-8", "replace"),
    }
    if header["banner"] != "keep":
        actual["stdout"] = BANNER.sub("", actual["stdout"], count=1)
    actual["stderr"] = PROGRESS.sub("", actual["stderr"])
    for name in sections:
        if name.startswith("file "):
            fpath = os.path.join(work, name[5:])
            actual[name] = open(fpath, encoding="utf-8", errors="replace").read() if os.path.exists(fpath) else "<no such file>\n"
    actual = {name: STATUS_ROWS.sub("", placeholders(text, folders)) for name, text in actual.items()}

    if opts.update:
        with open(expected_path, "w", encoding="utf-8") as f:
            f.write("status: %d\n" % proc.returncode)
            if header["args"] != "-n commands.nex":
                f.write("args: %s\n" % header["args"])
            if header["banner"]:
                f.write("banner: %s\n" % header["banner"])
            if header["timeout"] != str(DEFAULT_TIMEOUT):
                f.write("timeout: %s\n" % header["timeout"])
            if header["filesize"]:
                f.write("filesize: %s\n" % header["filesize"])
            for m in header["mask"]:
                f.write("mask: %s\n" % m)
            names = ["stdout"] + (["stderr"] if actual["stderr"] else []) + \
                    [n for n in sections if n.startswith("file ")]
            for name in names:
                text = actual[name]
                f.write("--- %s\n%s" % (name, text))
                if text and not text.endswith("\n"):
                    f.write("\n" + NO_NEWLINE)
        print("updated", expected_path)
        shutil.rmtree(root, ignore_errors=True)
        return 0

    failed = False
    if str(proc.returncode) != header["status"]:
        print("exit status %d, expected %s" % (proc.returncode, header["status"]))
        failed = True
    for name, want in sections.items():
        got = actual.get(name, "")
        if mask(got, header["mask"]) != mask(want, header["mask"]):
            failed = True
            print("--- %s differs:" % name)
            sys.stdout.writelines(difflib.unified_diff(
                mask(want, header["mask"]).splitlines(True), mask(got, header["mask"]).splitlines(True),
                "expected", "actual"))
    if failed:
        print("(working directory: %s)" % root if opts.keep else "")
    if not opts.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
