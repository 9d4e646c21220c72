# The whole audit of one node, over the task's own connection and nothing
# else (no module, no Python on the node): one command that makes a private
# directory with mktemp -d, takes the executable from its standard input
# (the node build compressed, or the operator's executable as it is),
# runs the audit under a time-out enforced on the node and here, and removes
# the directory in every case; then the document checked by corvane-report
# and stored in the run directory, or a node error record.

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile

from ansible import constants as C
from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries, find_upload
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    cut_text,
    error_record,
    placeholder_name,
    safe_name,
    shown,
    stored_name,
    regular_file_problem,
    terminal_safe,
    write_into,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.node_command import NodeCommand
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import (
    KNOWN_GROUPS,
    check_timeout,
    executable_problem,
    inventory_group,
    settings_env,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import report_env

display = Display()

# The role's entry point whose variables are this action's options.
ENTRY = "main"


class ActionModule(NodeCommand):
    # No arguments: the options are the node's variables (see _options).
    _VALID_ARGS = frozenset()

    def _options(self, task_vars):
        """The node's variables of the role's main entry point, each
        templated (no other variable is), checked against its declaration
        with the declared defaults filled in: (the values, the reasons they
        are refused)."""
        return options.validate_node(options.from_task_vars(ENTRY, task_vars, self._templar.template))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        if self._task.check_mode:
            result.update(skipped=True, changed=False, msg="check mode: nothing is copied to or run on the node")
            return result
        task_vars = task_vars or {}
        host = task_vars.get("inventory_hostname", "")
        # The run directory first: every other failure is a record in it.
        try:
            run_dir = self._templar.template(task_vars.get("corvane_audit_run_dir"))
        except Exception as e:  # pylint: disable=broad-except
            raise AnsibleActionFail("corvane_audit_run_dir cannot be templated: %s" % shown(str(e))) from None
        if not isinstance(run_dir, str) or not os.path.isdir(run_dir):
            raise AnsibleActionFail("corvane_audit_run_dir must be the run directory on the controller")
        # Whatever goes wrong below, the node ends as a record with a reason:
        # a node whose task merely fails would be missing from the report.
        # An interruption ends the node as no record: the run's marker says
        # the run did not end, and the report counts the node not audited.
        previous = self._catch_interrupts()
        try:
            if self._task.args:
                return self._record(result, run_dir, stored_name(host), host, "failed",
                                    "corvane.audit.node_audit takes no arguments (%s): its options are the node's "
                                    "corvane_audit_* variables" % ", ".join(sorted(map(str, self._task.args))))
            args, refused = self._options(task_vars)
            if refused:
                return self._record(result, run_dir, stored_name(host), host, "failed", "; ".join(refused))
            return self._node(result, run_dir, host, args, task_vars)
        except Exception as e:  # pylint: disable=broad-except
            return self._failure(result, run_dir, host, e)
        finally:
            try:
                self._end_clients()
                self._end_master()
            finally:
                self._restore_interrupts(previous)

    def _failure(self, result, run_dir, host, e):
        name = safe_name(host) or placeholder_name(host)
        why = "%s: %s" % (type(e).__name__, to_text(e, errors="surrogate_then_replace"))
        return self._record(result, run_dir, name, host, "failed",
                            "the audit's action failed: " + to_text(cut_text(to_bytes(why, errors="surrogateescape")),
                                                                    errors="surrogateescape"))

    def _node(self, result, run_dir, host, args, task_vars):
        name = safe_name(host)
        if name is None:
            return self._record(result, run_dir, placeholder_name(host), host, "failed",
                                "the inventory name %r cannot be a file name" % (host,))
        try:
            settings = settings_env(args["corvane_audit_settings"] or {})
            timeout = check_timeout(args["corvane_audit_timeout"])
        except (TypeError, ValueError) as e:
            return self._record(result, run_dir, name, host, "failed", str(e))
        check = args["corvane_audit_check"] or ""
        group = args["corvane_audit_group"] or inventory_group(task_vars.get("group_names") or ())
        if not group and not check:
            return self._record(result, run_dir, name, host, "failed",
                                "no audit group: the node is in none of the groups %s and corvane_audit_group is not set"
                                % ", ".join(KNOWN_GROUPS))
        _, report_binary = find_binaries(args["corvane_audit_binary"] or "", args["corvane_audit_report_binary"] or "")
        upload, packed = find_upload(args["corvane_audit_node_build"] or "", args["corvane_audit_binary"] or "")
        # The node's own values are checked here as the controller's are
        # before the run: a variable of one node must not pipe any file of
        # the controller to it, nor run one here. A compressed executable
        # is not run here, so it need not be executable.
        checks = [("corvane_audit_node_build", upload, regular_file_problem) if packed
                  else ("corvane_audit_binary", upload, executable_problem),
                  ("corvane_audit_report_binary", report_binary, executable_problem)]
        for option, path, problem in checks:
            why = problem(path)
            if why:
                return self._record(result, run_dir, name, host, "failed", "%s %s" % (option, why))
        argv = ["-f", "json", "-o", "REPORT"] + (["--check", check] if check else [group])
        return self._audit(result, run_dir, name, host, (upload, packed), report_binary,
                           args["corvane_audit_remote_tmp"] or "", argv, settings, timeout,
                           checked=task_vars.get("__corvane_audit_node_build_checked"))

    def _audit(self, result, run_dir, name, host, upload, report_binary, remote_tmp, argv, settings, timeout,
               checked=None):
        binary, packed = upload
        ran = self._run_program("corvane-audit", binary, remote_tmp, argv, settings, timeout, packed=packed,
                                checked=checked)
        if ran.stderr is not None:
            self._show_stderr(result, host, ran.stderr)
        if ran.stage == "unreachable":
            self._record(result, run_dir, name, host, "unreachable", ran.reason)
            # Counted as unreachable in the recap, not as a failure ignored.
            result.pop("failed", None)
            result["unreachable"] = True
            return result
        if ran.stage:
            return self._record(result, run_dir, name, host, ran.stage, ran.reason)
        if ran.rc != 0:
            text = to_text(ran.stderr, errors="surrogateescape").strip()
            return self._record(result, run_dir, name, host, "failed",
                                "corvane-audit exited with status %d%s" % (ran.rc, (": " + text) if text else ""))
        return self._store(result, run_dir, name, host, report_binary, ran.stdout)

    def _store(self, result, run_dir, name, host, report_binary, document):
        try:
            doc = json.loads(document)
        except (ValueError, RecursionError):
            doc = None
        if not isinstance(doc, dict) or not isinstance(doc.get("results"), list):
            return self._record(result, run_dir, name, host, "failed", "standard output is not a JSON audit document")
        # corvane-report reads the document as it will in the fleet report;
        # one it rejects would stop that report.
        try:
            stage = tempfile.mkdtemp(prefix=".corvane-check.", dir=run_dir)
            try:
                staged = os.path.join(stage, name + ".json")
                with open(staged, "wb") as out:
                    out.write(document)
                check = subprocess.run([report_binary, "-f", "json", staged], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=report_env(),
                                       check=False)
            finally:
                shutil.rmtree(stage, ignore_errors=True)
        except OSError as e:
            return self._record(result, run_dir, name, host, "failed",
                                "cannot check the document with %s: %s" % (report_binary, e.strerror or e))
        if check.returncode not in (0, 1):
            why = to_text(cut_text(check.stderr), errors="surrogate_then_replace").strip().replace(staged, "the document")
            return self._record(result, run_dir, name, host, "failed",
                                "corvane-report rejects the document: " + (why or "status %d" % check.returncode))
        try:
            write_into(run_dir, name + ".json", document)
        except OSError as e:
            return self._record(result, run_dir, name, host, "failed",
                                "cannot store the document: %s" % (e.strerror or e))
        result.update(changed=False, path=terminal_safe(os.path.join(run_dir, name + ".json")))
        return result

    def _show_stderr(self, result, host, stderr):
        if not stderr.strip():
            return
        lines = terminal_safe(stderr.rstrip(b"\n")).split("\n")
        result["stderr_lines"] = lines
        # Shown as written: warnings would be re-wrapped to the terminal's width.
        display.display("corvane-audit on %s wrote to standard error:\n%s"
                        % (terminal_safe(host), "\n".join("    " + line for line in lines)), color=C.COLOR_WARN)

    def _record(self, result, run_dir, name, host, stage, error):
        """Writes name.error.json; the task fails with the reason, escaped."""
        path = os.path.join(run_dir, name + ".error.json")
        # A node's text in the record is cut as corvane-report would cut it.
        error = to_text(cut_text(to_bytes(error, errors="surrogateescape")), errors="surrogateescape")
        try:
            write_into(run_dir, name + ".error.json", error_record(host, stage, error))
        except OSError as e:
            error += "; the error record could not be written: %s" % (e.strerror or e)
        result.update(failed=True, changed=False, stage=stage, path=terminal_safe(path),
                      msg="%s: %s" % (stage, terminal_safe(error)))
        return result

