#!/usr/bin/env python3
"""The version check against a local update server.

The test serves the version file from an HTTP server on 127.0.0.1 (a free port, in a
thread of this script, gone when it ends). The first part of the request path picks the
answer, so one run of the program can ask for an older, the same and a newer build.

Usage: version_check_test.py path/to/vokr
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

VERSION_PATH = "/vokr-distribution/current_dev_version"
# The slow server's reply comes after a minute: the program's start-up check gives up after one
# second, so a run that waited for the reply stands far beyond the bound it is held to.
SLOW_REPLY = 60
SLOW_BOUND = 30


def make_handler(build):
    answers = {
        "older": "%d\t0.0 older\n" % (build - 1),
        "equal": "%d\tthe same build\n" % build,
        "newer": "%d\t9.9 \x1b[31mnewer\x07\n" % (build + 1),
        "notab": "%d the form is wrong\n" % (build + 1),
        "long": "%d\t%s\n" % (build + 1, "x" * 400),
    }

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            kind, _, rest = self.path.lstrip("/").partition("/")
            if "/" + rest != VERSION_PATH or kind not in answers and kind != "slow":
                self.send_error(404)
                return
            if kind == "slow":
                time.sleep(SLOW_REPLY)
                kind = "newer"
            body = answers[kind].encode("latin-1")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def run(vokr, commands, env_server=None, timeout=60):
    work = tempfile.mkdtemp(prefix="vokr-version-")
    try:
        with open(os.path.join(work, "commands.nex"), "w") as f:
            f.write(commands)
        env = {k: v for k, v in os.environ.items() if k != "VOKR_UPDATE_SERVER"}
        env["HOME"] = work
        env["TERM"] = "dumb"
        if env_server:
            env["VOKR_UPDATE_SERVER"] = env_server
        start = time.monotonic()
        proc = subprocess.run([vokr, "-n", "commands.nex"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), time.monotonic() - start
    finally:
        shutil.rmtree(work, ignore_errors=True)


failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s" % (what, output))


def main():
    vokr = os.path.abspath(sys.argv[1])
    banner = subprocess.run([vokr, "-V"], capture_output=True, timeout=60).stderr.decode()
    build = int(re.search(r"\(build (\d+)\)", banner).group(1))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(build))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]

    # The command: the three answers, a reply of another form, and a missing file.
    status, out, _ = run(vokr, "".join("checkVersion timelimit=5 server='%s/%s';\n" % (base, kind)
                                       for kind in ("older", "equal", "newer", "notab", "missing")))
    check(status == 32, "a 404 fails the command", out)
    check(out.count("\nVOKR* version status:\n") == 3, "three status reports", out)
    check("   Most recent available version: 0.0 older\n       You're up to date!\n" in out, "older build", out)
    check("   Most recent available version: the same build\n       You're up to date!\n" in out,
          "same build", out)
    check("   Most recent available version: 9.9 [31mnewer\n"
          "       Please consider updating to obtain the latest bug fixes\n"
          "       and features from %s/newer\n" % base in out, "newer build", out)
    check("\x1b" not in out and "\x07" not in out, "control characters of the reply are not printed", out)
    check("form is wrong" not in out, "a reply of another form prints nothing", out)
    check("not successful (the server answered with HTTP status 404)" in out, "404 note", out)

    status, out, _ = run(vokr, "checkVersion server='%s/long';\n" % base)
    check(status == 32 and "(network connection failed with error code = 23)" in out,
          "a reply longer than the buffer fails", out)

    # Start-up: a newer build shows the box, the same build nothing, no server nothing.
    status, out, _ = run(vokr, "quit;\n", env_server=base + "/newer")
    box = "+" * len("+  A more recent version of VOKR* is available!  +")
    check(status == 0 and "\n%s\n+  A more recent version of VOKR* is available!  +\n%s\n" % (box, box) in out
          and "Please consider updating" in out, "start-up box for a newer build", out)
    status, out, _ = run(vokr, "quit;\n", env_server=base + "/equal")
    check(status == 0 and "version status" not in out and "Note:" not in out, "start-up is quiet when up to date", out)
    status, out, quiet = run(vokr, "quit;\n")
    check(status == 0 and "Note:" not in out and quiet < SLOW_BOUND, "start-up without a server asks nothing", out)
    # Measured beyond a start-up without a server, so that a slow (sanitized, loaded) build does
    # not pass for one that waited for the answer.
    status, out, elapsed = run(vokr, "quit;\n", env_server=base + "/slow", timeout=SLOW_REPLY * 3)
    check(status == 0 and "(timeout limit exceeded)" in out and elapsed - quiet < SLOW_BOUND,
          "start-up waits one second at most", out)

    server.shutdown()
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
