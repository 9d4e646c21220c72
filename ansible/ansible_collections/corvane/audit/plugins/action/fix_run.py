# A remediation's steps on the controller: its settings checked and what it
# touches selected from the audit run (step select), the fleet's plan or
# outcome shown (step summary), and a node's fixed checks held to PASS in
# its audit after the fix (step verify). The settings are the variables of
# the role's remediate entry point, read here from the play's variables.

from __future__ import annotations

import json
import os

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import (
    audit_version,
    find_binaries,
    find_fix_binary,
    write_version_record,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.fix_selection import report_view, select
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    safe_name,
    shown,
    terminal_safe,
    write_into,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import check_timeout, executable_problem
from ansible_collections.corvane.audit.plugins.plugin_utils.remediation import (
    APPLIED,
    PLAN,
    RUN_RECORD,
    UNDONE,
    check_health_timeout,
    check_serial,
    node_file,
    parse_fix_document,
    parse_json,
    plan_lines,
    records_of,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.runs import RUN_NAME, make_run_dir, run_path
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import check_waivers

ENTRY = "remediate"
STEPS = ("select", "summary", "verify")

display = Display()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("step", "hosts", "fix", "checks"))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        step = self._task.args.get("step")
        if step not in STEPS:
            raise AnsibleActionFail("step must be one of %s" % ", ".join(STEPS))
        try:
            if step == "select":
                return self._select(result, task_vars or {})
            if step == "summary":
                return self._summary(result)
            return self._verify(result, task_vars or {})
        except ValueError as e:
            result.update(failed=True, changed=False, msg=str(e))
            return result

    def _settings(self, task_vars):
        given = options.from_task_vars(ENTRY, task_vars, self._templar.template)
        checked, refused = options.validate(ENTRY, given)
        if refused:
            raise ValueError("; ".join(refused))
        return checked

    def _select(self, result, task_vars):
        args = self._settings(task_vars)
        hosts = self._task.args.get("hosts")
        if not isinstance(hosts, list) or not all(isinstance(h, str) for h in hosts):
            raise AnsibleActionFail("hosts must be the list of the inventory's hosts to consider")
        undo = args["corvane_audit_fix_undo"]
        run = args["corvane_audit_fix_run"]
        checks = list(dict.fromkeys(args["corvane_audit_fix_checks"] or []))
        if undo and (run or checks):
            raise ValueError("corvane_audit_fix_undo restores an earlier remediation: it takes no "
                             "corvane_audit_fix_run or corvane_audit_fix_checks")
        if not undo and (not run or not checks):
            raise ValueError("name the audit run (corvane_audit_fix_run) and the checks to fix "
                             "(corvane_audit_fix_checks): nothing is fixed unless it is named")
        serial = check_serial(args["corvane_audit_fix_serial"])
        check_health_timeout(args["corvane_audit_fix_health_timeout"])
        check_timeout(args["corvane_audit_fix_timeout"])
        binary, report_binary = find_binaries(args["corvane_audit_binary"] or "", args["corvane_audit_report_binary"] or "")
        fix_binary = find_fix_binary(args["corvane_audit_fix_binary"] or "")
        for option, path in (("corvane_audit_binary", binary), ("corvane_audit_report_binary", report_binary),
                             ("corvane_audit_fix_binary", fix_binary)):
            why = executable_problem(path)
            if why:
                raise ValueError("%s %s" % (option, why))
        record_dir = args["corvane_audit_fix_record_dir"]
        if not record_dir.startswith("/") or "\n" in record_dir:
            raise ValueError("corvane_audit_fix_record_dir must be an absolute path on the nodes")
        changing = bool(undo or args["corvane_audit_fix_apply"]) and not self._task.check_mode
        mode = "undo" if undo else "apply" if changing else "plan"
        if undo and self._task.check_mode:
            raise ValueError("an undo has no dry run: under --check nothing is undone")
        if undo:
            picked, reaudit_parent, record_dir = self._undo_targets(undo, hosts)
        else:
            picked = self._fix_targets(run, hosts, checks, args, report_binary)
            reaudit_parent = os.path.dirname(os.path.realpath(run))
        targets = {host: found for host, found in picked.items() if isinstance(found, list) and found}
        if mode == "apply":
            # Before any directory is made: a run left empty would count as one in the history.
            audit_version(binary)
        # This remediation's run directory: the plans, the nodes' records.
        fix_dir = run_path(args["corvane_audit_fix_results_dir"])
        reaudit_dir = run_path(reaudit_parent) if mode == "apply" and targets else ""
        try:
            make_run_dir(fix_dir)
            if reaudit_dir:
                make_run_dir(reaudit_dir)
                write_version_record(reaudit_dir, binary)
        except FileExistsError as e:
            raise ValueError("the run directory %s exists already (another run's of the same second)"
                             % terminal_safe(e.filename)) from None
        except OSError as e:
            raise ValueError("cannot make the run directory %s: %s" % (terminal_safe(e.filename or fix_dir),
                                                                       e.strerror or e)) from None
        own = {"mode": mode, "checks": checks, "fix_run": run and os.path.realpath(run), "undo": undo and
               os.path.realpath(undo), "record_dir": record_dir, "reaudit_dir": reaudit_dir,
               "targets": targets}
        write_into(fix_dir, RUN_RECORD, (json.dumps(own, indent=2, sort_keys=True) + "\n").encode("utf-8"),
                   hidden=True)
        lines = ["%s: %s" % (terminal_safe(h), ", ".join(c) if mode != "undo" else "restored from its record")
                 for h, c in targets.items()]
        display.display("%s on %d of %d nodes%s\n%s" % (
            {"plan": "Dry run", "apply": "Fixing", "undo": "Undoing"}[mode], len(targets), len(hosts),
            " (%s at a time)" % serial if mode != "plan" else "", "\n".join("  " + line for line in lines)))
        for host, why in picked.items():
            if not why or isinstance(why, list):
                continue
            display.vv("%s: nothing to do: %s" % (terminal_safe(host), why))
        result.update(changed=False, mode=mode, dir=fix_dir, targets=targets,
                      ansible_facts={"__corvane_fix": {
                          "mode": mode, "dir": fix_dir, "serial": serial, "targets": targets,
                          "reaudit_dir": reaudit_dir, "record_dir": record_dir,
                          "record_name": os.path.basename(undo.rstrip("/")) if undo else os.path.basename(fix_dir),
                          "undo_dir": undo and os.path.realpath(undo), "fix_binary": fix_binary,
                          "timeout": args["corvane_audit_fix_timeout"],
                          "allowed_health": list(args["corvane_audit_fix_allowed_health"]),
                          "health_timeout": args["corvane_audit_fix_health_timeout"],
                          "report_binary": report_binary}})
        return result

    def _fix_targets(self, run, hosts, checks, args, report_binary):
        if not os.path.isdir(run) or os.path.islink(run.rstrip("/")):
            raise ValueError("corvane_audit_fix_run (%s) must be a run directory of the audit playbook"
                             % terminal_safe(run))
        waivers = args["corvane_audit_waivers"]
        if waivers:
            why = check_waivers(report_binary, waivers)
            if why:
                raise ValueError(why)
        view = report_view(report_binary, run, waivers)
        picked = {}
        for host, found, why in select(view, hosts, checks):
            picked[host] = found or why
        return picked

    def _undo_targets(self, undo, hosts):
        if not os.path.isdir(undo) or os.path.islink(undo.rstrip("/")) or not RUN_NAME.match(
                os.path.basename(os.path.normpath(undo))):
            raise ValueError("corvane_audit_fix_undo (%s) must be the run directory of a remediation"
                             % terminal_safe(undo))
        try:
            with open(os.path.join(undo, RUN_RECORD), "rb") as f:
                own = parse_json(f.read(), "the remediation's record")
        except OSError as e:
            raise ValueError("corvane_audit_fix_undo (%s) has no record of a remediation: %s"
                             % (terminal_safe(undo), e.strerror or e)) from None
        if own.get("mode") != "apply":
            raise ValueError("corvane_audit_fix_undo (%s) is no remediation that made changes" % terminal_safe(undo))
        found = records_of(undo, hosts)
        # Undone in the order of the inventory, as they were fixed.
        record_dir = own.get("record_dir")
        if not isinstance(record_dir, str) or not record_dir.startswith("/"):
            raise ValueError("the record of the remediation %s names no record directory" % terminal_safe(undo))
        return ({host: [found[host]] if host in found else "no record of it in the remediation" for host in hosts},
                os.path.dirname(own.get("fix_run") or undo), record_dir)

    def _summary(self, result):
        fix = self._task.args.get("fix")
        if not isinstance(fix, dict):
            raise AnsibleActionFail("fix must be the remediation's settings (__corvane_fix)")
        mode = fix["mode"]
        suffix = {"plan": PLAN, "apply": APPLIED, "undo": UNDONE}[mode]
        lines = []
        missing = []
        for host, checks in fix["targets"].items():
            name = node_file(host, suffix)
            try:
                with open(os.path.join(fix["dir"], name), "rb") as f:
                    doc = parse_fix_document(f.read(), mode, checks)
            except (OSError, ValueError):
                missing.append(host)
                continue
            lines += plan_lines(host, doc)
        head = {"plan": "The fleet's plan (nothing was changed)", "apply": "What was changed",
                "undo": "What was restored"}[mode]
        text = head + ":\n" + ("\n".join("  " + line for line in lines) if lines else "  nothing")
        if missing:
            text += "\nNo %s from: %s" % ("plan" if mode == "plan" else "result",
                                          ", ".join(terminal_safe(h) for h in missing))
        text += "\n\nThis remediation's run directory: %s" % terminal_safe(fix["dir"])
        if fix.get("reaudit_dir"):
            text += "\nThe nodes audited again: %s" % terminal_safe(fix["reaudit_dir"])
        display.display(text)
        result.update(changed=False, lines=lines, missing=missing)
        if missing and mode != "plan":
            result.update(failed=True, msg="no result from %d nodes: %s" % (
                len(missing), ", ".join(terminal_safe(h) for h in missing)))
        return result

    def _verify(self, result, task_vars):
        """The node's fixed checks in its audit after the fix, which the
        report reads from the file stored for the node: each must PASS."""
        fix = self._task.args.get("fix")
        checks = self._task.args.get("checks")
        if not isinstance(fix, dict) or not isinstance(checks, list):
            raise AnsibleActionFail("fix and checks must be the remediation's settings and the node's checks")
        host = task_vars.get("inventory_hostname", "")
        name = safe_name(host)
        view = report_view(fix["report_binary"], fix["reaudit_dir"])
        row = next((r for r in view["hosts"] if isinstance(r, dict) and r.get("name") == name
                    and not r.get("self_named")), None)
        if row is None or row.get("not_audited") or os.path.basename(str(row.get("file"))) != "%s.json" % name:
            why = (row or {}).get("not_audited") or {}
            raise ValueError("the audit after the fix has no document of the node%s"
                             % ((": " + shown(str(why.get("reason", "")))) if why else ""))
        status = {r.get("check_id"): r.get("status") for r in row.get("results") or [] if isinstance(r, dict)}
        bad = ["%s %s" % (c, terminal_safe(str(status.get(c, "missing")))) for c in checks if status.get(c) != "PASS"]
        if bad:
            raise ValueError("the audit after the fix does not PASS: %s (the rollout stops here)" % ", ".join(bad))
        result.update(changed=False, msg="the audit after the fix passes %s" % ", ".join(checks))
        return result
