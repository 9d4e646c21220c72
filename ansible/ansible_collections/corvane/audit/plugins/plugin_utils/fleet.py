# Controller-side helpers of the fleet audit: file names for inventory
# names, terminal-safe text, atomic writes and node error records.

from __future__ import annotations

import datetime
import hashlib
import json
import os
import tempfile

# What a file name in the run directory may be at most (bytes); ext4's limit
# is 255 and ".error.json" must still fit.
_MAX_NAME = 240


def terminal_safe(data):
    """Text (bytes or str) escaped as corvane-audit escapes what it prints on a
    terminal: C0 controls other than tab, line feed and the CR of a CR LF,
    DEL as \\xNN; C1 controls as \\u00NN (encoded) or \\xNN (a raw byte);
    any other byte that is not UTF-8 becomes U+FFFD."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    text = data.decode("utf-8", "surrogateescape")
    out = []
    n = len(text)
    for i, ch in enumerate(text):
        cp = ord(ch)
        if 0xDC80 <= cp <= 0xDCFF:  # an invalid byte
            b = cp - 0xDC00
            out.append("\\x%02x" % b if b <= 0x9F else "\ufffd")
        elif cp == 0x0D:
            out.append("\r" if i + 1 < n and text[i + 1] == "\n" else "\\x0d")
        elif (cp < 0x20 and ch not in "\n\t") or cp == 0x7F:
            out.append("\\x%02x" % cp)
        elif 0x80 <= cp <= 0x9F:
            out.append("\\u00%02x" % cp)
        else:
            out.append(ch)
    return "".join(out)


def safe_name(host):
    """The file name stem for an inventory name, or None when there is none:
    '%', '/', control characters and a leading '.' are percent-encoded (so
    that two names never share a file), and so is the dot of a final
    '.error' (which would make the document read as an error record)."""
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


def write_into(run_dir, name, data):
    """Writes data as run_dir/name through a new file renamed into place
    (mode 0644); name is a plain file name, never a path."""
    if not name or "/" in name or name in (".", "..") or name.startswith("."):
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
