# The node's side of one audit, and the controller's checks of what it is
# given: the single command the node runs (node_script), the time-out, the
# checks' settings, the audit group from the inventory and the binaries.
# Standard library only: the controller's action uses it, and so do its tests.

from __future__ import annotations

import gzip
import io
import os
import shlex
import stat
import zlib

from ansible_collections.corvane.audit.plugins.plugin_utils.client_guard import HEARTBEAT_LINE
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import regular_file_problem

# The checks' settings corvane-audit reads from its environment.
SETTINGS = ("REQUIRED_FIREWALL_PORTS", "DESIRED_HUGEPAGES", "CEPH_TUNED_PROFILE")
KNOWN_GROUPS = ("ceph", "proxmox-ceph", "samba")
# Lines of the node-side script on standard error, apart from the audit's.
MARK = "corvane-node: "
# The time-outs a node may have (seconds): what alarm(2) and timeout(1) take
# with the graces added, and no more than a day.
TIMEOUT_RANGE = (1, 86400)
# Seconds between SIGTERM and SIGKILL on the node.
KILL_AFTER = 2
# The script's status when it could not prepare the run (its MARK line says which step).
PREPARE_FAILED = 125
# What the controller unpacks of a compressed executable at most, in bytes.
MAX_UNPACKED = 256 << 20
# Seconds between the lines by which the node finds out that the controller is gone.
HEARTBEAT = 1


def node_script(template, argv, env, timeout, size, program="corvane-audit", before=(), stdout_to=None, after=(),
                packed=None, upload_timeout=None):
    """The node's whole run of program (the executable's name there) as one
    shell script. With size, the executable arrives on standard input (size
    bytes; a short one is refused), or with packed too, compressed with gzip
    in packed bytes: the node reads no more than packed + 1 of them, unpacks
    no more than size + 1 bytes, and refuses a stream of another length, one
    gzip finds damaged and an executable of another size. The upload ends
    within upload_timeout seconds when given (a connection that goes silent
    during it must not keep the directory on the node until TCP gives up).
    Without size, the executable is already in the directory, and template
    is that directory. The
    audit runs in the directory under timeout(1), in a PID namespace of its
    own where the node allows one (root and util-linux unshare: when the
    audit ends, the kernel ends everything in it, also what left the
    directory or started a new session), else in timeout's process group.
    The directory goes on every way out of the script, a lost connection
    included: the program runs in the background while a line on standard
    error each HEARTBEAT seconds checks that the connection is still there.
    Diagnostics of the script's own are MARK lines on standard error; a step
    that fails before the program runs exits PREPARE_FAILED.
    before: (step, shell command) pairs run in the directory before the
    program, each a step that says "failed STEP" and exits PREPARE_FAILED
    when its command fails, as the script's own; stdout_to: a file of the
    directory that takes the program's standard output; after: shell lines
    run after it, with its status in $rc (the script exits with $rc)."""
    assigns = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items()))
    # REPORT: the document's file in the directory.
    audit = " ".join('"$d"/report.json' if a == "REPORT" else shlex.quote(a) for a in argv)
    fail = "{ echo '%sfailed %%s' >&2; exit %d; }" % (MARK, PREPARE_FAILED)
    # What the connection writes to standard error itself (an SSH client's
    # warnings, a login banner) comes before the script's first line.
    exe = "./" + program
    lines = ["echo '%sstart' >&2" % MARK]
    if size is None:
        lines += ["d=%s" % shlex.quote(template)]
    else:
        lines += ["d=$(umask 077 && mktemp -d %s) || %s" % (template, fail % "mktemp")]
    lines += [
        # $a: the program while it runs in the background; on the way out it
        # is ended and waited for before its directory goes.
        "a=",
        "trap '[ -z \"$a\" ] || { kill -TERM $a 2>/dev/null; wait $a; }; cd / && rm -rf \"$d\"' EXIT",
        "trap 'exit 129' HUP",
        "trap 'exit 141' PIPE",
        "trap 'exit 143' TERM",
        "echo \"%sdirectory $d\" >&2" % MARK,
        "cd \"$d\" || %s" % (fail % "cd"),
    ]
    upload = "timeout -k %d %d " % (KILL_AFTER, upload_timeout) if upload_timeout else ""
    if size is not None and packed is not None:
        lines += [
            # The stream is read before any refusal: a node that stops
            # reading would leave the controller a broken pipe for a reason.
            "%shead -c %d >%s.gz || %s" % (upload, packed + 1, exe, fail % "upload"),
            "n=$(($(wc -c <%s.gz)))" % exe,
            "[ $n -ge %d ] || %s" % (packed, fail % "short"),
            "[ $n -eq %d ] || { %scat >/dev/null; %s; }" % (packed, upload, fail % "long"),
            "command -v gzip >/dev/null 2>&1 || %s" % (fail % "nogzip"),
            # gzip's own status is the file it leaves: a pipeline's status
            # is the last command's. A head that stops reading ends gzip.
            "{ gzip -dc <%s.gz && : >./unpacked; } | head -c %d >%s" % (exe, size + 1, exe),
            "n=$(($(wc -c <%s)))" % exe,
            "[ $n -le %d ] || %s" % (size, fail % "oversized"),
            "[ -e ./unpacked ] || %s" % (fail % "unpack"),
            "[ $n -eq %d ] || %s" % (size, fail % "undersized"),
            "rm -f %s.gz ./unpacked" % exe,
        ]
    elif size is not None:
        lines += [
            "%scat >%s || %s" % (upload, exe, fail % "upload"),
            "[ $(($(wc -c <%s))) -eq %d ] || %s" % (exe, size, fail % "short"),
        ]
    lines += ["chmod 0700 %s || %s" % (exe, fail % "chmod")]
    lines += ["%s || %s" % (command, fail % step) for step, command in before]
    lines += [
        "set -- %s %s" % (exe, audit),
        'if [ "$(id -u)" = 0 ] && unshare --pid --fork --kill-child true </dev/null >/dev/null 2>&1; then',
        "  set -- unshare --pid --fork --kill-child \"$@\"",
        "  echo '%snamespace' >&2" % MARK,
        "fi",
        "%stimeout -k %d %d \"$@\" </dev/null%s &" % (("env " + assigns + " ") if assigns else "", KILL_AFTER, timeout,
                                                     (' >"$d"/' + stdout_to) if stdout_to else ""),
        "a=$!",
        # A lost connection: sshd sends a session without a terminal no
        # signal, and the program writes nothing to it; a line on standard
        # error each HEARTBEAT seconds finds out, and ends the program.
        "(trap '' PIPE; cd / && while sleep %d; do kill -0 $a 2>/dev/null || exit 0; "
        "echo %s >&2 || { kill -TERM $a; exit 0; }; done) </dev/null >/dev/null &"
        % (HEARTBEAT, shlex.quote(HEARTBEAT_LINE.decode().rstrip("\n"))),
        "w=$!",
        "wait $a",
        "rc=$?",
        "a=",
        "kill $w 2>/dev/null",
        "if [ $rc -eq 126 ] || [ $rc -eq 127 ]; then",
        "  case \",$(findmnt -n -o OPTIONS --target . 2>/dev/null),\" in *,noexec,*) echo '%snoexec' >&2 ;; esac" % MARK,
        "fi",
    ]
    lines += list(after)
    lines += ["exit $rc"]
    return "\n".join(lines)


def directory_template(remote_tmp, token):
    """(mktemp's arguments for the node's private directory, a shell glob of
    what is left of it): below remote_tmp, else the node's TMPDIR or /tmp,
    named with token (this run's), so that the controller can remove the
    directory when the node stops answering. Both are shell text, quoted."""
    stem = "corvane-audit.%s.XXXXXXXXXX" % token
    template = shlex.quote(remote_tmp.rstrip("/") + "/" + stem) if remote_tmp else "-t " + stem
    pattern = ((shlex.quote(remote_tmp.rstrip("/")) if remote_tmp else '"${TMPDIR:-/tmp}"')
               + "/corvane-audit.%s.*" % shlex.quote(token))
    return template, pattern


def check_timeout(value):
    """The time-out in seconds, checked against TIMEOUT_RANGE."""
    if isinstance(value, bool):
        raise ValueError("corvane_audit_timeout must be a number of seconds, not %r" % (value,))
    if isinstance(value, float) and not value.is_integer():
        raise ValueError("corvane_audit_timeout must be a whole number of seconds, not %r" % (value,))
    try:
        timeout = int(value)
    except (TypeError, ValueError, OverflowError):
        raise ValueError("corvane_audit_timeout must be a number of seconds, not %r" % (value,)) from None
    low, high = TIMEOUT_RANGE
    if not low <= timeout <= high:
        raise ValueError("corvane_audit_timeout must be from %d to %d seconds, not %d" % (low, high, timeout))
    return timeout


def executable_problem(path):
    """Why path cannot be a binary of the run on the controller, or None: it
    must be a regular file, executable, and no symbolic link."""
    problem = regular_file_problem(path)
    if problem is None and not (os.stat(path).st_mode & 0o111 and os.access(path, os.X_OK)):
        problem = "(%s) is not executable" % path
    return problem


def read_executable(path):
    """The file's bytes, read without following a link that replaced it
    since it was checked."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise OSError(0, "not a regular file")
        return f.read()


def file_identity(path):
    """What tells one file at path from another, or from itself changed: its
    path, device, inode, size and modification time (the path not followed)."""
    st = os.lstat(path)
    return [os.path.abspath(path), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns]


def unpack(data):
    """The executable that data (gzip) holds; ValueError when data is no
    gzip stream, a damaged one or one of more than MAX_UNPACKED bytes."""
    try:
        with gzip.GzipFile(fileobj=io.BytesIO(data), mode="rb") as f:
            unpacked = f.read(MAX_UNPACKED + 1)
    except (OSError, EOFError, zlib.error) as e:
        raise ValueError("it is no whole gzip stream (%s)" % (e,)) from None
    if len(unpacked) > MAX_UNPACKED:
        raise ValueError("it unpacks to more than %d MiB" % (MAX_UNPACKED >> 20))
    if not unpacked:
        raise ValueError("it unpacks to nothing")
    return unpacked


def packed_size(data):
    """The size data (gzip) says it unpacks to, from its header and the
    length its trailer records, without unpacking it (the node checks the
    stream and that size; unpack checks a whole file); ValueError when data
    is no gzip stream or records a size of nothing or of more than
    MAX_UNPACKED bytes."""
    if len(data) < 18 or data[:3] != b"\x1f\x8b\x08":
        raise ValueError("it is no gzip stream")
    size = int.from_bytes(data[-4:], "little")
    if not 0 < size <= MAX_UNPACKED:
        raise ValueError("its stream records a size of %d bytes unpacked (it must be from 1 byte to %d MiB)"
                         % (size, MAX_UNPACKED >> 20))
    return size


def inventory_group(group_names):
    """The node's first inventory group that names an audit group (an
    underscore reads as a dash), or ""."""
    for g in group_names:
        g = str(g).replace("_", "-")
        if g in KNOWN_GROUPS:
            return g
    return ""


def settings_env(settings):
    """The audit's environment from the checks' settings (a map of their
    names to values): a value None is left out, a list joined with commas,
    anything else as its text; another name is refused (ValueError)."""
    if not isinstance(settings, dict):
        raise ValueError("corvane_audit_settings must be a map of setting names to values")
    env = {}
    for key, value in settings.items():
        if key not in SETTINGS:
            raise ValueError("unknown setting %r (known: %s)" % (key, ", ".join(SETTINGS)))
        if value is None:
            continue
        if isinstance(value, (list, tuple)):
            value = ",".join(str(v) for v in value)
        env[key] = value if isinstance(value, str) else str(value)
    return env
