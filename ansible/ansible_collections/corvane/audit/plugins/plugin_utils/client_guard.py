# The SSH client of one node's command, run by the connection in the
# client's place (its ssh_executable): the client in a process group of its
# own, its output passed on up to a bound, and the whole group ended at the
# deadline, when the output passes the bound, or when the task's process
# goes. What happened is written to a verdict file (JSON), which the node
# cannot write. Standard library only: it runs as a script.
#   python3 client_guard.py VERDICT DEADLINE MAX_OUTPUT STDERR_KEEP -- CLIENT ARG...
# DEADLINE: seconds since the epoch; MAX_OUTPUT: bytes of standard output and
# error together; STDERR_KEEP: bytes of standard error passed on (the rest is
# counted only).

from __future__ import annotations

import json
import os
import selectors
import shutil
import signal
import subprocess
import sys
import time

# Status when the guard stopped the client: not 255, which the connection
# takes for an unreachable host before the verdict is read.
STOPPED = 1
# Seconds a client has between SIGTERM and SIGKILL.
TERM_GRACE = 1.0
# Bytes of the end of standard error kept in the verdict: the client's own
# last words (why it could not connect, or lost the connection).
TAIL = 4096
# The line by which the node's command finds out that its connection is
# still there: it only has to be written, so the guard leaves it out of what
# it passes on and counts (the program's own standard error).
HEARTBEAT_LINE = b"corvane-node: alive\n"

# util-linux's setpriv starts a client that ends with the process that
# started it, without Python code between fork and exec (which would copy
# the whole process instead of vfork); looked up once, where the module is
# imported. Without it, prctl in the child does the same, at that cost.
_SETPRIV = next((p for p in ("/usr/bin/setpriv", "/bin/setpriv") if os.access(p, os.X_OK)), None)
_PR_SET_PDEATHSIG = 1
_PRCTL = None
if _SETPRIV is None:
    try:
        import ctypes
        _PRCTL = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        pass


class LineDropper:
    """Leaves the whole lines equal to line (its line feed included) out of a
    byte stream fed in pieces of any size; the rest passes as it comes."""

    def __init__(self, line):
        self.line = line
        self.pending = b""  # the start of a line that may still be that line
        self.at_start = True

    def feed(self, data):
        out = bytearray()
        i = 0
        while i < len(data):
            if self.at_start:
                piece = data[i:i + len(self.line) - len(self.pending)]
                candidate = self.pending + piece
                if self.line.startswith(candidate):
                    self.pending = b"" if candidate == self.line else candidate
                    i += len(piece)
                    continue
                out += self.pending
                self.pending = b""
                self.at_start = False
            end = data.find(b"\n", i)
            if end < 0:
                out += data[i:]
                break
            out += data[i:end + 1]
            i = end + 1
            self.at_start = True
        return bytes(out)

    def flush(self):
        """What is held back at the stream's end (the start of a line that never became the line)."""
        out, self.pending = self.pending, b""
        return out


def _write_all(fd, data):
    while data:
        try:
            data = data[os.write(fd, data):]
        except BrokenPipeError:
            return


def _end_group(pid, gently):
    """Ends the group of the client pid (not yet reaped): gently, SIGTERM
    first and SIGKILL when the client is still there after TERM_GRACE; then
    SIGKILL to whatever else is left in the group."""
    if gently:
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        end = time.monotonic() + TERM_GRACE
        while time.monotonic() < end and not _exited(pid):
            time.sleep(0.02)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _write_verdict(path, verdict):
    temp = path + ".new"
    with open(temp, "w", encoding="utf-8") as out:
        json.dump(verdict, out)
    os.rename(temp, path)


def _exited(pid):
    """True when the child has ended (it stays a zombie, so that its
    process group id cannot be taken by another process yet)."""
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


class Relay:
    """Passes a client's output on while it runs, within the bound and the
    deadline, and feeds it stdin_data when given. What it came to:
    stopped (None, "deadline", "output", "signal" or "orphaned"), the bytes
    of standard output and error counted, and the end of standard error."""

    def __init__(self, deadline, max_output, stderr_keep, write_out, write_err, stdin_data=None, parent=None,
                 ending=None):
        self.deadline, self.max_output, self.stderr_keep = deadline, max_output, stderr_keep
        self.write_out, self.write_err = write_out, write_err
        self.stdin_data = memoryview(stdin_data) if stdin_data is not None else None
        # The process whose end ends the client (the guard's parent), and a
        # list that a signal handler appends to.
        self.parent, self.ending = parent, ending if ending is not None else []
        self.stopped = None
        self.out_bytes = self.err_bytes = 0
        self.tail = b""
        self.heartbeats = LineDropper(HEARTBEAT_LINE)

    def run(self, child):
        selector = selectors.DefaultSelector()
        try:
            self._loop(child, selector)
        finally:
            selector.close()
            if child.stdin is not None:
                try:
                    child.stdin.close()
                except OSError:
                    pass
        return self

    def _loop(self, child, selector):
        for stream in (child.stdout, child.stderr):
            os.set_blocking(stream.fileno(), False)
            selector.register(stream.fileno(), selectors.EVENT_READ, stream is child.stdout)
        if child.stdin is not None:
            os.set_blocking(child.stdin.fileno(), False)
            selector.register(child.stdin.fileno(), selectors.EVENT_WRITE, None)
        sent = 0
        while selector.get_map():
            if self.ending:
                self.stopped = "signal"
                return
            left = self.deadline - time.time()
            if left <= 0:
                self.stopped = "deadline"
                return
            if self.parent is not None and os.getppid() != self.parent:
                self.stopped = "orphaned"
                return
            # A client that has ended may have left a persistent master holding
            # its pipes: what is readable now is all there is.
            ended = _exited(child.pid)
            events = selector.select(0 if ended else min(left, 0.5))
            if ended and not events:
                return
            for key, _ in events:
                if key.data is None:
                    sent = self._feed(child, selector, key.fd, sent)
                    continue
                try:
                    data = os.read(key.fd, 1 << 16)
                except BlockingIOError:
                    continue
                if not data:
                    selector.unregister(key.fd)
                    if key.data:
                        continue
                    data = self.heartbeats.flush()
                elif not key.data:
                    data = self.heartbeats.feed(data)
                if not data:
                    continue
                if key.data:
                    self.out_bytes += len(data)
                else:
                    kept = max(0, min(len(data), self.stderr_keep - self.err_bytes))
                    self.err_bytes += len(data)
                    self.tail = (self.tail + data)[-TAIL:]
                if self.out_bytes + self.err_bytes > self.max_output:
                    self.stopped = "output"
                    return
                if key.data:
                    self.write_out(data)
                elif kept:
                    self.write_err(data[:kept])

    def _feed(self, child, selector, fd, sent):
        """Writes what the pipe takes of stdin_data; closes it at the end,
        or when the client no longer reads it."""
        try:
            sent += os.write(fd, self.stdin_data[sent:sent + (1 << 16)])
        except BlockingIOError:
            return sent
        except OSError:
            sent = len(self.stdin_data)
        if sent >= len(self.stdin_data):
            selector.unregister(fd)
            child.stdin.close()
        return sent

    def verdict(self, status=None):
        """The verdict file's content: before the client's end, without its status."""
        verdict = {"stopped": self.stopped, "stdout": self.out_bytes, "stderr": self.err_bytes}
        if status is not None:
            verdict.update(status=status, tail=self.tail.decode("utf-8", "replace"))
        return verdict


def guard(verdict_path, deadline, max_output, stderr_keep, command):
    parent = os.getppid()
    try:
        # Standard input is the connection's own pipe, passed on as it is.
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    except OSError as e:
        _write_verdict(verdict_path, {"stopped": "start", "error": str(e), "stdout": 0, "stderr": 0})
        _write_all(2, ("cannot start %s: %s\n" % (command[0], e)).encode())
        return 255
    os.close(0)
    ending = []

    def _signalled(signum, frame):
        ending.append(signum)

    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, _signalled)
    relay = Relay(deadline, max_output, stderr_keep, lambda data: _write_all(1, data),
                  lambda data: _write_all(2, data), parent=parent, ending=ending).run(child)
    if relay.stopped:
        # Said before the client goes: the connection may report the
        # client's end before the guard has ended its group.
        _write_verdict(verdict_path, relay.verdict())
    # The client's group goes in every case: whatever it started ends with it.
    _end_group(child.pid, gently=relay.stopped is not None)
    child.wait()
    _write_verdict(verdict_path, relay.verdict(child.returncode))
    if relay.stopped:
        return STOPPED
    return child.returncode if child.returncode >= 0 else 255


def run_client(command, deadline, max_output, stderr_keep, stdin_data=None):
    """The client run here, as guard runs it, with stdin_data (bytes, or None
    for none) on its standard input: (its status, STOPPED when it was stopped;
    its standard output; the standard error passed on; the verdict). The
    client ends with the process that started it. OSError when it cannot
    start."""
    out, err = [], []
    if _SETPRIV is not None:
        # A client that is not there is this OSError, not setpriv's status.
        if shutil.which(os.fsdecode(command[0])) is None:
            raise FileNotFoundError(2, "No such file or directory: %r" % os.fsdecode(command[0]))
        command = [_SETPRIV, "--pdeathsig", "TERM", "--"] + list(command)
    child = subprocess.Popen(command, stdin=subprocess.PIPE if stdin_data is not None else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                             preexec_fn=_end_with_parent if _PRCTL is not None else None)
    relay = Relay(deadline, max_output, stderr_keep, out.append, err.append, stdin_data=stdin_data)
    try:
        relay.run(child)
    finally:
        # The client's group goes in every case, an exception too (an
        # interruption): whatever it started ends with it.
        _end_group(child.pid, gently=relay.stopped is not None or sys.exc_info()[0] is not None)
        child.wait()
        for stream in (child.stdout, child.stderr):
            stream.close()
    status = STOPPED if relay.stopped else (child.returncode if child.returncode >= 0 else 255)
    return status, b"".join(out), b"".join(err), relay.verdict(child.returncode)


def _end_with_parent():
    """In the client before it starts: SIGTERM when the process that started it ends."""
    if _PRCTL is not None:
        _PRCTL(_PR_SET_PDEATHSIG, signal.SIGTERM)


def main(argv):
    if len(argv) < 7 or argv[5] != "--":
        sys.stderr.write("usage: client_guard.py VERDICT DEADLINE MAX_OUTPUT STDERR_KEEP -- CLIENT ARG...\n")
        return 2
    return guard(argv[1], float(argv[2]), int(argv[3]), int(argv[4]), argv[6:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
