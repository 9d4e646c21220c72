# One node's part of a remediation, over the task's own connection and
# nothing else (no module, no Python on the node): one command that makes a
# private directory, takes corvane-fix from its standard input and runs it
# under a time-out enforced on the node and here, as the audit runs. A plan
# is stored as NAME.plan.json; a fix keeps its record on the node (a new
# file, root's alone) and brings it back as NAME.fix.json with the outcome
# as NAME.applied.json; an undo restores the node from the record it kept,
# once it matches the controller's copy, and stores NAME.undo.json.

from __future__ import annotations

import hashlib
import os

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_fix_binary
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import safe_name, shown, terminal_safe, write_into
from ansible_collections.corvane.audit.plugins.plugin_utils.node_command import NodeCommand, mark_value
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import executable_problem
from ansible_collections.corvane.audit.plugins.plugin_utils.remediation import (
    APPLIED,
    MAX_DOCUMENT,
    PLAN,
    RECORD,
    UNDONE,
    fix_command,
    parse_fix_document,
    parse_json,
    plan_lines,
    split_output,
    unfixed,
)

display = Display()

MODES = ("plan", "apply", "undo")


class ActionModule(NodeCommand):
    _VALID_ARGS = frozenset(("fix", "checks"))

    def run(self, tmp=None, task_vars=None):
        # The plan runs under --check too: it changes nothing on the node.
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        task_vars = task_vars or {}
        fix, checks = self._task.args.get("fix"), self._task.args.get("checks")
        if not isinstance(fix, dict) or fix.get("mode") not in MODES or not isinstance(checks, list) or not checks:
            raise AnsibleActionFail("fix and checks must be the remediation's settings and the node's checks")
        host = task_vars.get("inventory_hostname", "")
        name = safe_name(host)
        if name is None:
            raise AnsibleActionFail("the inventory name cannot be a file name")
        try:
            return self._fix(result, fix, [str(c) for c in checks], host, name, task_vars)
        finally:
            self._end_clients()
            self._end_master()

    def _fix(self, result, fix, checks, host, name, task_vars):
        mode = fix["mode"]
        binary = fix["fix_binary"]
        if task_vars.get("corvane_audit_fix_binary") is not None:
            # The node's own value, checked here as the controller's was.
            own = self._templar.template(task_vars["corvane_audit_fix_binary"])
            binary = find_fix_binary(own if isinstance(own, str) else "")
        why = executable_problem(binary)
        if why:
            return _failed(result, "corvane_audit_fix_binary " + why)
        remote_tmp = self._templar.template(task_vars.get("corvane_audit_remote_tmp") or "")
        digest = None
        if mode == "undo":
            copy = checks[0]
            try:
                with open(copy, "rb") as f:
                    digest = hashlib.sha256(f.read(MAX_DOCUMENT + 1)).hexdigest()
            except OSError as e:
                return _failed(result, "cannot read the controller's copy of the record %s: %s"
                               % (terminal_safe(copy), e.strerror or e))
        # One record per node and remediation (inventory names of one machine included).
        argv, script, steps = fix_command(mode, checks, fix["record_dir"], "%s.%s" % (fix["record_name"], name), digest)
        ran = self._run_program("corvane-fix", binary, remote_tmp, argv, {}, fix["timeout"], steps=steps, **script)
        if ran.stderr and ran.stderr.strip():
            lines = terminal_safe(ran.stderr.rstrip(b"\n")).split("\n")
            result["stderr_lines"] = lines
        if ran.stage == "unreachable":
            result.update(unreachable=True, changed=False, msg="unreachable: " + shown(ran.reason))
            return result
        if ran.stage:
            return _failed(result, "%s: %s" % (ran.stage, terminal_safe(ran.reason)))
        if ran.rc not in (0, 1):
            text = to_text(ran.stderr or b"", errors="surrogateescape").strip()
            return _failed(result, "corvane-fix exited with status %d%s" % (ran.rc, (": " + shown(text)) if text else ""))
        stdout = ran.stdout
        kept = b""
        if mode == "apply":
            try:
                stdout, kept = split_output(mark_value(ran.marks, "parts"), stdout)
            except ValueError as e:
                return _failed(result, str(e))
            if kept:
                # The record first: with it the change can be undone, whatever follows.
                try:
                    parse_json(kept, "the node's record")
                    write_into(fix["dir"], name + RECORD, kept)
                except (OSError, ValueError) as e:
                    return _failed(result, "cannot keep the node's record: %s" % (getattr(e, "strerror", None) or e))
        try:
            doc = parse_fix_document(stdout, mode, checks)
        except ValueError as e:
            text = to_text(ran.stderr or b"", errors="surrogateescape").strip()
            if ran.rc != 0:
                return _failed(result, "corvane-fix exited with status %d%s (%s)"
                               % (ran.rc, (": " + shown(text)) if text else "", e))
            return _failed(result, str(e))
        try:
            write_into(fix["dir"], name + {"plan": PLAN, "apply": APPLIED, "undo": UNDONE}[mode], stdout)
        except OSError as e:
            return _failed(result, "cannot store corvane-fix's document: %s" % (e.strerror or e))
        lines = plan_lines(host, doc)
        result.update(changed=mode != "plan" and any(c.get("done") is True for e in doc["checks"]
                                                     for c in e.get("changes") or []),
                      lines=lines, path=terminal_safe(os.path.join(fix["dir"], name)))
        if mode == "apply":
            left = unfixed(doc, checks)
            if ran.rc != 0 or left:
                return _failed(result, "not fixed: %s (the rollout stops here)" % (", ".join(left) or
                                                                                    "corvane-fix exited with status 1"))
            if not kept and result["changed"]:
                return _failed(result, "corvane-fix kept no record of its changes on the node")
        elif mode == "undo" and ran.rc != 0:
            return _failed(result, "the undo did not restore everything (corvane-fix exited with status 1)")
        result["msg"] = "\n".join(lines) or "nothing to change"
        return result


def _failed(result, msg):
    result.update(failed=True, msg=msg)
    result.setdefault("changed", False)
    return result
