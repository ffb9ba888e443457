#!/usr/bin/env python3
"""Interactive use of vokr under a pseudo-terminal: the prompt, continuation lines, the
automatic ';' at a terminal, an error dropping the rest of the typed line, the shell mode of
the ! command, the Python shell, and the history file (at most 50 lines) written when the
program quits.

Usage: interactive_console_test.py /path/to/vokr
"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time


class Session:
    def __init__(self, vokr, home, cwd):
        env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
        env.update(HOME=home, TERM="xterm")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(vokr, [vokr], env)
        self.output = b""

    def expect(self, text, timeout=60.0):
        """Reads until text appears after what was already matched; returns what came before it."""
        want = text.encode()
        deadline = time.time() + timeout
        while want not in self.output:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; output so far:\n%s" % (text, self.output.decode(errors="replace")))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("vokr ended while waiting for %r; output:\n%s" % (text, self.output.decode(errors="replace")))
                self.output += chunk
        before, _, self.output = self.output.partition(want)
        return before.decode(errors="replace")

    def send(self, line):
        os.write(self.fd, line.encode())

    def wait(self, timeout=60.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                if ready:
                    os.read(self.fd, 4096)
            except OSError:
                pass
        os.kill(self.pid, 9)
        raise AssertionError("vokr did not end")


def main():
    vokr = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="vokr-pty-")
    try:
        home, work = os.path.join(root, "home"), os.path.join(root, "work")
        os.makedirs(home)
        os.makedirs(work)
        with open(os.path.join(work, "x.nex"), "w") as f:
            f.write("[!from the executed file]\n")

        s = Session(vokr, home, work)
        s.expect("vokr> ")
        # A line ending in '+' continues on the next line, at the continuation prompt.
        s.send("execute +\n")
        s.expect("continuation> ")
        # No ';' typed: at a terminal it is added.
        s.send("x.nex\n")
        s.expect('/x.nex" begins...')
        s.expect("from the executed file")
        s.expect('/x.nex" completed.')
        s.expect("vokr> ")
        # An error drops the rest of the typed line.
        s.send("bogus; execute x.nex\n")
        before = s.expect("vokr> ")
        assert "Error(#152)" in before, before
        assert "from the executed file" not in before, before
        # A shell line, then more shell lines at the prompt "!" until an empty one.
        s.send("!echo one\n")
        s.expect("one")
        s.expect("!")
        s.send("echo two\n")
        s.expect("two")
        s.expect("!")
        s.send("\n")
        s.expect("vokr> ")
        # The Python shell reads the terminal until ctrl-D; its output is prefixed.
        s.send("python\n")
        s.expect("Entering Python shell")
        s.expect(">>> ")
        s.send("print(6 * 7)\n")
        s.expect("[python] 42")
        s.expect(">>> ")
        # exit() does not end the program from inside the shell.
        s.send("exit()\n")
        s.expect("SystemExit")
        s.expect(">>> ")
        s.send("\x04")
        s.expect("vokr> ")
        # Only the last 50 lines of history are kept.
        for n in range(55):
            s.send("[!line %d]\n" % n)
            s.expect("line %d" % n)
            s.expect("vokr> ")
        s.send("quit\n")
        status = s.wait()
        assert status == 0, "quit ended with status %d" % status

        history = open(os.path.join(home, ".vokrhistory")).read()
        lines = [l for l in history.splitlines() if l and not l.startswith("#")]
        assert "[!line 54]" in lines and "quit" in lines, history
        assert "execute x.nex" not in history, history
        assert len(lines) <= 50, len(lines)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("interactive console: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
