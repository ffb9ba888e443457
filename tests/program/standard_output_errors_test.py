#!/usr/bin/env python3
"""Standard output that cannot be written: the run says so on standard error and ends with
status 32 instead of 0, while a run that ended in errors keeps its own status.

Usage: standard_output_errors_test.py /path/to/vokr
"""
import os
import subprocess
import sys
import tempfile

MESSAGE = "output to standard output could not be written"

# (commands, standard output, expected status, message expected on standard error)
CASES = [
    ("begin vokr;\nlog;\nend;\nquit;\n", "/dev/full", 32, True),
    ("begin vokr;\nlog;\nend;\nquit;\n", "/dev/null", 0, False),
    ("begin vokr;\nnosuchcommand;\nend;\n", "/dev/full", 32, True),
]


def main():
    vokr = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for commands, out, status, message in CASES:
            path = os.path.join(work, "commands.nex")
            with open(path, "w") as f:
                f.write("#nexus\n" + commands)
            with open(out, "w") as sink:
                run = subprocess.run([vokr, "-n", path], cwd=work, stdin=subprocess.DEVNULL, stdout=sink,
                                     stderr=subprocess.PIPE, timeout=60)
            stderr = run.stderr.decode(errors="replace")
            if run.returncode != status or (MESSAGE in stderr) != message:
                failures.append("%r to %s: status %d (want %d), stderr:\n%s" % (commands, out, run.returncode,
                                                                               status, stderr))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
