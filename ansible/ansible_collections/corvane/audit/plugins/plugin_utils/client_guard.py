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


def guard(verdict_path, deadline, max_output, stderr_keep, command):
    parent = os.getppid()
    stopped = None
    out_bytes = err_bytes = 0
    tail = b""
    heartbeats = LineDropper(HEARTBEAT_LINE)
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
    selector = selectors.DefaultSelector()
    for stream in (child.stdout, child.stderr):
        os.set_blocking(stream.fileno(), False)
        selector.register(stream.fileno(), selectors.EVENT_READ, stream is child.stdout)
    done = False
    while selector.get_map() and not done:
        if ending:
            stopped = "signal"
            break
        left = deadline - time.time()
        if left <= 0:
            stopped = "deadline"
            break
        if os.getppid() != parent:
            stopped = "orphaned"
            break
        # A client that has ended may have left a persistent master holding
        # its pipes: what is readable now is all there is.
        ended = _exited(child.pid)
        events = selector.select(0 if ended else min(left, 0.5))
        if ended and not events:
            break
        for key, _ in events:
            try:
                data = os.read(key.fd, 1 << 16)
            except BlockingIOError:
                continue
            if not data:
                selector.unregister(key.fd)
                if key.data:
                    continue
                data = heartbeats.flush()
            elif not key.data:
                data = heartbeats.feed(data)
            if not data:
                continue
            if key.data:
                out_bytes += len(data)
            else:
                kept = max(0, min(len(data), stderr_keep - err_bytes))
                err_bytes += len(data)
                tail = (tail + data)[-TAIL:]
            if out_bytes + err_bytes > max_output:
                stopped = "output"
                done = True
                break
            if key.data:
                _write_all(1, data)
            elif kept:
                _write_all(2, data[:kept])
    if stopped:
        # Said before the client goes: the connection may report the
        # client's end before the guard has ended its group.
        _write_verdict(verdict_path, {"stopped": stopped, "stdout": out_bytes, "stderr": err_bytes})
    # The client's group goes in every case: whatever it started ends with it.
    _end_group(child.pid, gently=stopped is not None)
    child.wait()
    selector.close()
    _write_verdict(verdict_path, {"stopped": stopped, "stdout": out_bytes, "stderr": err_bytes,
                                  "status": child.returncode, "tail": tail.decode("utf-8", "replace")})
    if stopped:
        return STOPPED
    return child.returncode if child.returncode >= 0 else 255


def main(argv):
    if len(argv) < 7 or argv[5] != "--":
        sys.stderr.write("usage: client_guard.py VERDICT DEADLINE MAX_OUTPUT STDERR_KEEP -- CLIENT ARG...\n")
        return 2
    return guard(argv[1], float(argv[2]), int(argv[3]), int(argv[4]), argv[6:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
