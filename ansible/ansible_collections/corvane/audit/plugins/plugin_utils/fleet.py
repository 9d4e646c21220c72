# Controller-side helpers of the fleet audit: file names for inventory
# names, terminal-safe text, atomic writes and node error records.

from __future__ import annotations

import datetime
import hashlib
import json
import os
import re
import stat
import tempfile

# What a file name in the run directory may be at most (bytes); ext4's limit
# is 255 and ".error.json" must still fit.
_MAX_NAME = 240
# A stem corvane-report reads as a default report name, which names no host.
_DEFAULT_REPORT_NAME = re.compile(r"audit-[0-9]{8}-[0-9]{6}\Z")


# What a text from a node may be at most where it is stored or shown
# (bytes), and the room left for the marker of what was cut: corvane-report's.
MAX_TEXT = 64 << 10
_MARKER_ROOM = 64


def _as_bytes(data):
    if isinstance(data, bytes):
        return data
    try:
        return data.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        # A lone surrogate that is no escaped byte: its bytes, escaped below.
        return data.encode("utf-8", "surrogatepass")


def terminal_safe(data):
    """Text (bytes or str) in the one visible form corvane-report gives a
    node's texts on a terminal: C0 controls other than tab and line feed,
    DEL and a carriage return not followed by a line feed as \\xNN; C1
    controls, the bidirectional controls U+202A-U+202E and U+2066-U+2069,
    U+2028, U+2029, U+FFFE and U+FFFF as \\uNNNN; a backslash doubled; each
    byte that is not UTF-8 as \\xNN."""
    text = _as_bytes(data).decode("utf-8", "surrogateescape")
    out = []
    n = len(text)
    for i, ch in enumerate(text):
        cp = ord(ch)
        if 0xDC80 <= cp <= 0xDCFF:  # a byte that is not UTF-8
            out.append("\\x%02x" % (cp - 0xDC00))
        elif ch == "\\":
            out.append("\\\\")
        elif cp == 0x0D:
            out.append("\r" if i + 1 < n and text[i + 1] == "\n" else "\\x0d")
        elif (cp < 0x20 and ch not in "\n\t") or cp == 0x7F:
            out.append("\\x%02x" % cp)
        elif (0x80 <= cp <= 0x9F or 0x202A <= cp <= 0x202E or 0x2066 <= cp <= 0x2069 or cp in (0x2028, 0x2029)
              or cp in (0xFFFE, 0xFFFF)):
            out.append("\\u%04x" % cp)
        else:
            out.append(ch)
    return "".join(out)


def cut_text(data, total=None):
    """At most MAX_TEXT bytes of data (bytes), cut at a character boundary
    and marked as corvane-report marks a text it cuts; total is the text's
    whole length where only its start was read."""
    size = len(data) if total is None else max(total, len(data))
    if size <= MAX_TEXT:
        return data
    keep = min(MAX_TEXT - _MARKER_ROOM, len(data))
    while keep > 0 and keep < len(data) and (data[keep] & 0xC0) == 0x80:
        keep -= 1
    return data[:keep] + (" [\u2026 %d more bytes left out]" % (size - keep)).encode("utf-8")


def shown(data):
    """A node's text as it may be stored in a result or shown: cut, then
    escaped."""
    return terminal_safe(cut_text(_as_bytes(data)))


def safe_name(host):
    """The file name stem for an inventory name, or None when there is none:
    '%', '/', control characters and a leading '.' are percent-encoded (so
    that two names never share a file), and so is the dot of a final
    '.error' (which would make the document read as an error record) and
    the first dash of a name that corvane-report would read as a default
    report name (audit-YYYYMMDD-HHMMSS, which names no host)."""
    if not isinstance(host, str) or not host:
        return None
    try:
        raw = host.encode("utf-8")
    except UnicodeEncodeError:
        return None
    out = []
    for i, ch in enumerate(host):
        cp = ord(ch)
        if ch in "%/" or cp < 0x20 or 0x7F <= cp <= 0x9F or (i == 0 and ch == "."):
            out.append("".join("%%%02X" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    name = "".join(out)
    if name.endswith(".error"):
        name = name[: -len(".error")] + "%2Eerror"
    if _DEFAULT_REPORT_NAME.match(name):
        name = "audit%2D" + name[len("audit-"):]
    if len(name.encode("utf-8")) > _MAX_NAME or len(raw) == 0:
        return None
    return name


def placeholder_name(host):
    """A safe stand-in stem for a name that cannot be a file name."""
    digest = hashlib.sha256(repr(host).encode("utf-8", "surrogateescape")).hexdigest()[:16]
    return "unnamed-host-" + digest


def utc_now():
    """The controller's time, RFC 3339 UTC to the second."""
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_into(run_dir, name, data, hidden=False):
    """Writes data as run_dir/name through a new file renamed into place
    (mode 0644); name is a plain file name, never a path, and starts with a
    dot only when hidden (which corvane-report skips in a directory)."""
    if (not name or "/" in name or name in (".", "..") or name.startswith(".") != hidden
            or name.startswith(".corvane-store.")):
        raise ValueError("not a plain file name: %r" % name)
    fd, temp = tempfile.mkstemp(prefix=".corvane-store.", dir=run_dir)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, 0o644)
        os.rename(temp, os.path.join(run_dir, name))
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def error_record(host, stage, error):
    """A node error record as corvane-report reads it, as bytes."""
    record = {"host": host, "stage": stage, "error": error, "time": utc_now()}
    return (json.dumps(record, indent=2, ensure_ascii=False) + "\n").encode("utf-8", "surrogateescape")


def stored_name(host):
    """The file stem the run stores the node under."""
    return safe_name(host) or placeholder_name(host)


def expected_hosts(hosts):
    """The list of the run's hosts as corvane-report --expect-hosts reads
    it: each node's file stem on a line of its own, in order, once."""
    names = list(dict.fromkeys(stored_name(h) for h in hosts))
    return "".join(n + "\n" for n in names).encode("utf-8")


def regular_file_problem(path):
    """Why path cannot be a file the run reads on the controller, or None:
    it must exist and be a regular file named as itself (no symbolic link,
    whatever it points at)."""
    if not isinstance(path, str) or not path:
        return "is empty"
    try:
        st = os.lstat(path)
    except OSError as e:
        return "(%s): %s" % (path, e.strerror or e)
    if stat.S_ISLNK(st.st_mode):
        return "(%s) is a symbolic link; name the file itself" % path
    if not stat.S_ISREG(st.st_mode):
        return "(%s) is not a regular file" % path
    return None
