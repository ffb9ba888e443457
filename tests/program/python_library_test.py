#!/usr/bin/env python3
"""The program when libpython cannot be used: the commands that need Python fail with the
program's error, the lines of a PYTHON block are not run as commands, and the program goes
on with the next command.

The library the loader finds first (LD_LIBRARY_PATH) under libpython's name is, in turn, a
file that is no library and a library without Python's symbols.

Usage: python_library_test.py path/to/vokr LIBRARY-NAME path/to/not-python-library
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Read from a pipe, as at the prompt: a failing command ends only itself.
COMMANDS = """begin python;
log file=inside.log;
end;
python script.py;
log file=after.log;
log stop;
quit;
"""


def check(vokr, library_name, make_library, expected_reason):
    with tempfile.TemporaryDirectory() as work:
        libraries = os.path.join(work, "lib")
        os.mkdir(libraries)
        make_library(os.path.join(libraries, library_name))
        with open(os.path.join(work, "script.py"), "w") as script:
            script.write("print('ran')\n")
        env = dict(os.environ, HOME=work, TERM="dumb", LD_LIBRARY_PATH=libraries)
        proc = subprocess.run([vokr], cwd=work, env=env, input=COMMANDS.encode(),
                              capture_output=True, timeout=60)
        out = proc.stdout.decode(errors="replace")
        failures = []
        if proc.returncode != 0:
            failures.append("exit status %d" % proc.returncode)
        error = "Error: The Python interpreter could not be started ("
        # The block and the python command each report it (on standard output; standard
        # error has the console's copy).
        if out.count(error) != 2:
            failures.append("%d failed starts reported, not 2" % out.count(error))
        if expected_reason not in out:
            failures.append("no %r in the report" % expected_reason)
        if "[python]" in out or "Python script terminated" in out:
            failures.append("Python code ran")
        if os.path.exists(os.path.join(work, "inside.log")):
            failures.append("a line of the block ran as a command")
        if not os.path.exists(os.path.join(work, "after.log")):
            failures.append("the command after them did not run")
        return failures, out


def main():
    vokr, library_name, not_python = sys.argv[1:4]
    vokr, not_python = os.path.abspath(vokr), os.path.abspath(not_python)

    def not_a_library(path):
        with open(path, "w") as f:
            f.write("not a shared library\n")

    def without_python(path):
        shutil.copyfile(not_python, path)

    cases = [
        ("a file that is no library", not_a_library, library_name),
        ("a library without Python", without_python, "undefined symbol: PyConfig_Clear"),
    ]
    failed = False
    for title, make_library, reason in cases:
        failures, out = check(vokr, library_name, make_library, reason)
        if failures:
            failed = True
            print("FAIL (%s): %s\n%s" % (title, "; ".join(failures), out))
        else:
            print("ok (%s)" % title)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
