#!/usr/bin/env python3
"""Peak resident set size of one process, without its children.

    peak_rss.py COMMAND [ARG...]

/usr/bin/time -v reports the largest of the process and the children it
waited for (the kernel's RUSAGE_CHILDREN rule), so for an audit that starts
dpkg-query it may be reporting dpkg-query. This runs COMMAND under ptrace,
stops it on its way out (PTRACE_O_TRACEEXIT, before its memory is released)
and prints its own VmHWM in KiB. Its children are not traced. Standard
output goes to /dev/null; the command's exit status is passed on.
"""

import ctypes
import os
import signal
import sys

PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACEEXIT = 0x40
PTRACE_O_EXITKILL = 0x100000
PTRACE_EVENT_EXIT = 6

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(req, pid, addr, data):
    if libc.ptrace(req, pid, addr, data) == -1:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def vm_hwm(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def main():
    argv = sys.argv[1:]
    if not argv:
        sys.exit(__doc__)
    pid = os.fork()
    if pid == 0:
        try:
            null = os.open("/dev/null", os.O_WRONLY)
            os.dup2(null, 1)
            ptrace(PTRACE_TRACEME, 0, None, None)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)

    _, status = os.waitpid(pid, 0)  # the stop after execve
    if not os.WIFSTOPPED(status):
        sys.exit("peak_rss.py: %s did not start" % argv[0])
    ptrace(PTRACE_SETOPTIONS, pid, None, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
    ptrace(PTRACE_CONT, pid, None, None)
    peak = None
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        sig = os.WSTOPSIG(status)
        if sig == signal.SIGTRAP and (status >> 16) == PTRACE_EVENT_EXIT:
            peak = vm_hwm(pid)
            sig = 0
        ptrace(PTRACE_CONT, pid, None, sig)  # hand other signals on (SIGCHLD)
    if peak is None:
        sys.exit("peak_rss.py: no exit stop seen")
    print(peak)
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()
