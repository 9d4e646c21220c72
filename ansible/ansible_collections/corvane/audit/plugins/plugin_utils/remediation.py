# A remediation on the controller, apart from Ansible: its settings
# checked, its run directory and what it keeps there, the documents
# corvane-fix gives (strictly read, bounded) and the gates' verdicts on what
# a node's ceph and ctdb say. Standard library only: the actions use it, and
# so do its tests.

from __future__ import annotations

import json
import os
import re
import shlex

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import safe_name, shown, terminal_safe

# What the controller keeps of a corvane-fix document or record at most.
MAX_DOCUMENT = 16 << 20
# The remediation's own record in its run directory: the mode, the checks,
# the audit run and where the nodes keep their records.
RUN_RECORD = ".remediation.json"
# The health time-outs a remediation may have (seconds).
HEALTH_TIMEOUT_RANGE = (0, 3600)
# What a node's file in the remediation's run directory is called.
PLAN, RECORD, APPLIED, UNDONE = ".plan.json", ".fix.json", ".applied.json", ".undo.json"
_SERIAL = re.compile(r"\A(?:[1-9][0-9]{0,5}|(?:100|[1-9][0-9]?)%)\Z")
_MODES = {"plan": "dry-run", "apply": "apply", "undo": "undo"}
_CHANGE_KEYS = ("what", "where", "from", "to")


def check_serial(value):
    """The batch size as Ansible's serial takes it: a whole number of nodes
    from 1, or a percentage from 1% to 100%; raises ValueError otherwise."""
    text = str(value).strip() if isinstance(value, (str, int)) and not isinstance(value, bool) else None
    if text is None or not _SERIAL.match(text):
        raise ValueError("corvane_audit_fix_serial must be a count of nodes from 1 or a percentage from 1%% to "
                         "100%%, not %r" % (value,))
    return text


def check_health_timeout(value):
    low, high = HEALTH_TIMEOUT_RANGE
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError("corvane_audit_fix_health_timeout must be from %d to %d seconds, not %r" % (low, high, value))
    return value


def _reject_constant(name):
    raise ValueError("%s is no JSON" % name)


def parse_json(data, what):
    """data (bytes) as one JSON object, strictly; raises ValueError."""
    if len(data) > MAX_DOCUMENT:
        raise ValueError("%s is larger than %d MiB" % (what, MAX_DOCUMENT >> 20))
    try:
        doc = json.loads(data.decode("utf-8"), parse_constant=_reject_constant)
    except (UnicodeDecodeError, ValueError, RecursionError) as e:
        raise ValueError("%s is no JSON document: %s" % (what, shown(str(e)))) from None
    if not isinstance(doc, dict):
        raise ValueError("%s is no JSON object" % what)
    return doc


def _text(value, what):
    if not isinstance(value, str):
        raise ValueError("corvane-fix's document has no text for %s" % what)
    return value


def _optional_text(value, what):
    return None if value is None else _text(value, what)


def parse_fix_document(data, mode, checks):
    """corvane-fix's --json document (bytes) for mode (plan, apply, undo),
    strictly: the mode it says, each check an object with the fields the
    controller shows, and (but for an undo) only checks that were named.
    Returns the document; raises ValueError."""
    doc = parse_json(data, "corvane-fix's document")
    if doc.get("mode") != _MODES[mode]:
        raise ValueError("corvane-fix's document is for the mode %s, not %s"
                         % (terminal_safe(json.dumps(doc.get("mode"))), _MODES[mode]))
    entries = doc.get("checks")
    if not isinstance(entries, list):
        raise ValueError("corvane-fix's document has no list of checks")
    seen = set()
    for entry in entries:
        if not isinstance(entry, dict):
            raise ValueError("corvane-fix's document has a check that is no object")
        check = _text(entry.get("check_id"), "a check id")
        if mode != "undo" and check not in checks:
            raise ValueError("corvane-fix's document has the check %s, which was not named" % terminal_safe(check))
        if check in seen:
            raise ValueError("corvane-fix's document has the check %s twice" % terminal_safe(check))
        seen.add(check)
        _optional_text(entry.get("status"), "a status")
        _optional_text(entry.get("status_after"), "a status after")
        _optional_text(entry.get("manual"), "a manual step")
        _optional_text(entry.get("refused"), "a refusal")
        changes = entry.get("changes", [])
        if not isinstance(changes, list):
            raise ValueError("corvane-fix's document has no list of changes for %s" % terminal_safe(check))
        for change in changes:
            if not isinstance(change, dict):
                raise ValueError("corvane-fix's document has a change that is no object")
            for key in _CHANGE_KEYS:
                _text(change.get(key), "a change's " + key)
            _optional_text(change.get("error"), "a change's error")
    errors = doc.get("errors", [])
    if not isinstance(errors, list) or not all(isinstance(e, str) for e in errors):
        raise ValueError("corvane-fix's document has no list of errors")
    return doc


def unfixed(doc, checks):
    """The named checks the applied document does not show as PASS after
    the fix, each with its status after (or why there is none)."""
    after = {e["check_id"]: e for e in doc["checks"]}
    out = []
    for check in checks:
        entry = after.get(check)
        if entry is None:
            out.append("%s (not in corvane-fix's document)" % check)
        elif entry.get("status_after") != "PASS":
            why = entry.get("refused") or entry.get("manual")
            out.append("%s (%s%s)" % (check, terminal_safe(entry.get("status_after") or "no status after"),
                                      (": " + shown(why)) if why else ""))
    return out


def plan_lines(host, doc):
    """The plan of one node as the play shows it, every node text escaped."""
    lines = []
    for entry in doc["checks"]:
        head = "%s %s" % (terminal_safe(host), terminal_safe(entry["check_id"]))
        changes = entry.get("changes") or []
        if entry.get("refused"):
            lines.append("%s: refused: %s" % (head, shown(entry["refused"])))
        elif entry.get("manual") and not changes:
            lines.append("%s: left to the operator: %s" % (head, shown(entry["manual"])))
        elif not changes:
            lines.append("%s: nothing to change" % head)
        for change in changes:
            lines.append("%s: %s at %s: %s -> %s%s" % (
                head, shown(change["what"]), shown(change["where"]), shown(change["from"]), shown(change["to"]),
                " (failed: %s)" % shown(change["error"]) if change.get("error") else
                " (done)" if change.get("done") is True else ""))
    lines += ["%s: %s" % (terminal_safe(host), shown(e)) for e in doc.get("errors", [])]
    return lines


def node_file(host, suffix):
    """The file of a node in the remediation's run directory, or None for
    an inventory name that cannot be a file name."""
    name = safe_name(host)
    return None if name is None else name + suffix


def records_of(run_dir, hosts):
    """{host: the controller's copy of its record} of the hosts that have
    one in an earlier remediation's run directory, by their file names; a
    symbolic link or anything but a regular file is no record."""
    found = {}
    for host in hosts:
        name = node_file(host, RECORD)
        if name is None:
            continue
        path = os.path.join(run_dir, name)
        if os.path.isfile(path) and not os.path.islink(path):
            found[host] = path
    return found


def fix_command(mode, checks, record_dir, record_name, digest=None):
    """What the node's command runs for mode: (corvane-fix's arguments,
    node_script's further arguments, the messages of its own steps). The
    record is record_dir/record_name.json on the node. A fix makes the
    directory root's alone (0700, no symbolic link) and never replaces a
    record there; its output is corvane-fix's document and then the record
    as kept, their sizes on a "parts" line. An undo runs only on a record
    whose SHA-256 is digest (the controller's copy's)."""
    record = "%s/%s.json" % (record_dir.rstrip("/"), record_name)
    q = shlex.quote(record)
    if mode == "plan":
        return ["--json"] + checks, {}, {}
    if mode == "undo":
        return (["--undo", record, "--json"],
                {"before": [("record", "[ -f %s ] && [ ! -L %s ]" % (q, q)),
                            ("record-differs", "printf '%%s  %%s\\n' %s %s | sha256sum -c --status -"
                             % (shlex.quote(digest), q))]},
                {"record": "the node keeps no record %s: nothing is undone" % record,
                 "record-differs": "the node's record %s differs from the controller's copy: nothing is undone"
                                   % record})
    directory = shlex.quote(record_dir)
    before = [
        # corvane-fix's record and backups too are root's alone.
        ("umask", "umask 077"),
        ("record-dir", "mkdir -p %s" % directory),
        ("record-dir", "[ -d %s ] && [ ! -L %s ] && chmod 0700 %s" % (directory, directory, directory)),
        ("record-exists", "[ ! -e %s ] && [ ! -L %s ]" % (q, q)),
    ]
    after = [
        'o=$(($(wc -c <"$d"/out.json)))',
        "r=0; [ -f %s ] && [ ! -L %s ] && r=$(($(wc -c <%s)))" % (q, q, q),
        "echo \"corvane-node: parts $o $r\" >&2",
        'cat "$d"/out.json',
        "[ \"$r\" -gt 0 ] && cat %s" % q,
    ]
    return (["--apply", "--json", "--record", record] + checks,
            {"before": before, "stdout_to": "out.json", "after": after},
            {"record-dir": "cannot make %s on the node a directory of root's alone" % record_dir,
             "record-exists": "%s exists on the node already; a record is never replaced" % record})


def split_output(parts, stdout):
    """A fix's output (bytes) as (corvane-fix's document, the record as the
    node kept it) by the sizes of the script's "parts" line; raises
    ValueError when they do not add up to the output."""
    sizes = (parts or "").split(" ")
    if len(sizes) != 2 or not all(p.isdigit() for p in sizes) or int(sizes[0]) + int(sizes[1]) != len(stdout):
        raise ValueError("the node's output does not hold corvane-fix's document and its record")
    return stdout[:int(sizes[0])], stdout[int(sizes[0]):]


# A ctdb status line of one node: "pnn:1 10.0.0.2       OK (THIS NODE)".
_CTDB_NODE = re.compile(r"\Apnn:([0-9]+)\s+\S+\s+(\S+)")


def gate_verdict(output, allowed):
    """What the node's probe (GATE_PROBE's output, text: frame lines, and
    each line of a tool's after "| ") says: (True or
    False, what was seen). ceph health must be one of allowed, each ctdb
    node OK; a node with neither passes."""
    sections = {}
    current = None
    for line in output.split("\n"):
        if line.startswith("corvane-gate: "):
            word = line[len("corvane-gate: "):].split(" ")
            if word[0] in ("ceph", "ctdb"):
                current = word[0]
                sections[current] = {"lines": [], "rc": None}
            elif word[0] in ("ceph-rc", "ctdb-rc") and len(word) == 2 and word[1].isdigit():
                sections.setdefault(word[0][:4], {"lines": [], "rc": None})["rc"] = int(word[1])
                current = None
            continue
        if current and line.startswith("| "):
            sections[current]["lines"].append(line[2:])
    seen = []
    good = True
    if "ceph" in sections:
        ceph = sections["ceph"]
        first = next((line.strip() for line in ceph["lines"] if line.strip()), "")
        status = first.split(" ", 1)[0]
        if ceph["rc"] != 0:
            good = False
            seen.append("ceph health failed (status %s): %s" % (ceph["rc"], shown(first) or "no output"))
        else:
            ok = status in allowed
            good = good and ok
            seen.append("ceph health %s%s" % (shown(first) or "said nothing",
                                              "" if ok else " (allowed: %s)" % ", ".join(allowed)))
    if "ctdb" in sections:
        ctdb = sections["ctdb"]
        nodes = [m.groups() for m in (_CTDB_NODE.match(line.strip()) for line in ctdb["lines"]) if m]
        bad = ["pnn:%s %s" % (pnn, shown(state)) for pnn, state in nodes if state != "OK"]
        if ctdb["rc"] != 0 or not nodes:
            good = False
            seen.append("ctdb status failed (status %s)%s" % (ctdb["rc"], "" if nodes else ": no node listed"))
        elif bad:
            good = False
            seen.append("ctdb nodes not OK: " + ", ".join(bad))
        else:
            seen.append("ctdb: %d nodes OK" % len(nodes))
    if not sections:
        seen.append("neither ceph nor ctdb on the node")
    return good, "; ".join(seen)


# The probe the gate runs on a node: what ceph and ctdb say, each bounded
# and under a time-out, framed by lines of its own.
GATE_PROBE = "\n".join([
    "for t in ceph ctdb; do",
    "  command -v \"$t\" >/dev/null 2>&1 || continue",
    "  echo \"corvane-gate: $t\"",
    "  if [ \"$t\" = ceph ]; then out=$(timeout -k 2 30 ceph health </dev/null 2>&1); rc=$?",
    "  else out=$(timeout -k 2 30 ctdb status </dev/null 2>&1); rc=$?; fi",
    # Each line of the tool's marked as its own: none can pass for a frame line.
    "  printf '%s\\n' \"$out\" | head -c 65536 | tr -d '\\000' | sed 's/^/| /'",
    "  echo",
    "  echo \"corvane-gate: $t-rc $rc\"",
    "done",
    "exit 0",
])
