# What a remediation may touch: for each inventory host, its unwaived FAIL
# and WARN findings of the checks the operator named, read from
# corvane-report's view of an audit run. The report binds each document to
# the host its file is named for (the collector's name), never to the host a
# document names, so a node can only ever have its own findings selected.
# Standard library only: the controller's action uses it, and so do its tests.

from __future__ import annotations

import json
import os
import subprocess

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import cut_text, safe_name, terminal_safe
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import report_env

# The statuses a fix acts on.
FINDINGS = ("FAIL", "WARN")
# What the controller reads of corvane-report's view at most (bytes).
MAX_VIEW = 256 << 20


def _reject_constant(name):
    raise ValueError("the view holds %s, which is no JSON" % name)


def parse_view(data):
    """corvane-report's -f json view (bytes), strictly: one JSON object with
    a list of hosts; raises ValueError otherwise."""
    if len(data) > MAX_VIEW:
        raise ValueError("the report's view is larger than %d MiB" % (MAX_VIEW >> 20))
    try:
        view = json.loads(data.decode("utf-8"), parse_constant=_reject_constant)
    except (UnicodeDecodeError, ValueError, RecursionError) as e:
        raise ValueError("the report's view is no JSON document: %s" % e) from None
    if not isinstance(view, dict) or not isinstance(view.get("hosts"), list):
        raise ValueError("the report's view has no list of hosts")
    return view


def report_view(report_binary, run_dir, waivers=None):
    """corvane-report's view of run_dir as JSON (parsed), with the waivers
    when given; --keep-going, so that a node's bad document is that node's
    row (not audited), never the end of the selection. Raises ValueError
    with the report's own message when it cannot be made."""
    argv = [report_binary, "--keep-going", "-f", "json"]
    if waivers:
        argv.append("--waivers=" + os.path.abspath(waivers))
    argv.append(run_dir)
    try:
        ran = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=report_env(), check=False)
    except OSError as e:
        raise ValueError("cannot run %s: %s" % (report_binary, e.strerror or e)) from None
    if ran.returncode not in (0, 1):
        why = terminal_safe(cut_text(ran.stderr)).strip()
        raise ValueError("corvane-report cannot read the run %s: %s" % (run_dir, why or "status %d" % ran.returncode))
    return parse_view(ran.stdout)


def _text(value, what):
    if not isinstance(value, str):
        raise ValueError("the report's view has no text for %s" % what)
    return value


def bound_rows(view):
    """{host name: its row} of the view's hosts that the collector's file
    names bind (a self-named host is left out); raises ValueError for a
    name that two rows share."""
    rows = {}
    for row in view["hosts"]:
        if not isinstance(row, dict):
            raise ValueError("the report's view has a host that is no object")
        name = _text(row.get("name"), "a host's name")
        if row.get("self_named"):
            continue
        if name in rows:
            raise ValueError("the report's view has two rows for %s" % terminal_safe(name))
        rows[name] = row
    return rows


def host_findings(row, name, checks):
    """(the check ids of checks with an unwaived FAIL or WARN in the row, in
    the order of checks; why the host has none, or None). The row must be
    the document the run stored for the host: name.json of the run."""
    if row is None:
        return [], "no document of it in the run"
    if row.get("not_audited"):
        return [], "not audited in the run"
    if row.get("conflicting"):
        return [], "conflicting documents in the run"
    path = row.get("file")
    if not isinstance(path, str) or os.path.basename(path) != name + ".json":
        return [], "its row comes from no document the run stored for it"
    results = row.get("results")
    if not isinstance(results, list):
        raise ValueError("the report's view has no results for %s" % terminal_safe(name))
    found = set()
    for result in results:
        if not isinstance(result, dict):
            raise ValueError("the report's view has a result of %s that is no object" % terminal_safe(name))
        check = _text(result.get("check_id"), "a check id")
        status = _text(result.get("status"), "a status")
        # A waiver applied is an object; an unwaived finding's is null.
        if check in checks and status in FINDINGS and result.get("waived") is None:
            found.add(check)
    picked = [c for c in checks if c in found]
    return picked, (None if picked else "no unwaived FAIL or WARN of the named checks")


def select(view, hosts, checks):
    """For each inventory host (in order): (host, [its checks to fix], why
    none or None). A host is known to the view only by its file name in
    the run (fleet.safe_name of its inventory name): whatever a document
    says of its own host, its findings are the host's it was stored for."""
    rows = bound_rows(view)
    picked = []
    for host in hosts:
        name = safe_name(host)
        if name is None:
            picked.append((host, [], "its inventory name cannot be a file name"))
            continue
        found, why = host_findings(rows.get(name), name, list(checks))
        picked.append((host, found, why))
    return picked
