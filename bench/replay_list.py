#!/usr/bin/env python3
"""Turns an strace record of one audit run into the step list bench/replay.cc runs.

    replay_list.py TRACE LIST

TRACE comes from
    strace -f -xx -v -s 65536 -e trace=execve,openat,clone,clone3,vfork,fork -o TRACE corvane-audit ...
(-xx: every string in hex, so nothing needs unquoting; the process calls
only tell which process started which). Kept, in the order they happened:
  - every openat of the audit process itself that only reads: a file (F) or,
    with O_DIRECTORY, a directory listing (D). The dynamic loader's opens
    (ld.so.cache, shared objects) are start-up, not audit work, and left out;
  - every program the audit process started (P): the argv of its child's
    first execve. posix_spawnp in the replay walks the search path the same
    way, failed attempts included.
Opens for writing (the report file) and the children's own work are left
out: the children do that work again when the replay starts them.
"""

import re
import sys

LINE = re.compile(r"^(\d+)\s+(.*)$")
HEXSTR = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>")
LOADER = re.compile(r"(^/etc/ld\.so\.(cache|preload)$)|(\.so(\.[0-9]+)*$)")
PROCESS_CALLS = ("clone", "clone3", "vfork", "fork")


def unhex(s):
    return bytes.fromhex(s.replace("\\x", ""))


def encode(field):
    out = []
    for b in field:
        if b == 0x25 or b <= 0x20 or b >= 0x7F:
            out.append("%%%02X" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def parse(trace):
    lines = []
    for raw in trace:
        m = LINE.match(raw.rstrip("\n"))
        if m:
            lines.append((int(m.group(1)), m.group(2)))
    if not lines:
        return []
    main_pid = lines[0][0]

    # Who started whom. A vfork child runs (and execs) before its parent's
    # clone returns, so this takes a pass of its own.
    parent = {}
    for pid, rest in lines:
        r = RESUMED.match(rest)
        call = r.group(1) if r else rest.split("(", 1)[0]
        if call in PROCESS_CALLS:
            ret = re.search(r"=\s+(\d+)$", rest)
            if ret and int(ret.group(1)) > 0:
                parent[int(ret.group(1))] = pid

    started = set()  # children whose first execve was seen
    steps = []
    for pid, rest in lines:
        if RESUMED.match(rest):
            continue  # the entry line had the arguments already
        call = rest.split("(", 1)[0]

        if call == "openat" and pid == main_pid:
            strings = HEXSTR.findall(rest)
            if not strings:
                continue
            path = unhex(strings[0])
            flags = rest.split('", ', 1)[1].split(")", 1)[0].split(",", 1)[0]
            if "O_WRONLY" in flags or "O_RDWR" in flags:
                continue
            if LOADER.search(path.decode("utf-8", "replace")):
                continue
            steps.append(("D" if "O_DIRECTORY" in flags else "F", [path]))
        elif call == "execve" and pid != main_pid and pid not in started:
            started.add(pid)
            if parent.get(pid) != main_pid:
                continue
            argv_text = rest.split("[", 1)[1].split("]", 1)[0] if "[" in rest else ""
            argv = [unhex(s) for s in HEXSTR.findall(argv_text)]
            if argv:
                steps.append(("P", argv))
    return steps


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: replay_list.py TRACE LIST")
    with open(sys.argv[1], encoding="ascii", errors="replace") as f:
        steps = parse(f)
    with open(sys.argv[2], "w", encoding="ascii") as out:
        for kind, fields in steps:
            out.write(kind + " " + " ".join(encode(x) for x in fields) + "\n")
    counts = {k: sum(1 for s in steps if s[0] == k) for k in "FDP"}
    print(
        "replay list %s: %d files, %d directories, %d programs"
        % (sys.argv[2], counts["F"], counts["D"], counts["P"]),
        file=sys.stderr,
    )


if __name__ == "__main__":
    main()
