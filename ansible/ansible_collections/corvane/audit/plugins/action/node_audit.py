# The whole audit of one node, over the task's own connection and nothing
# else (no module, no Python on the node): a private directory made with
# mktemp -d, the executable put there with the connection's file transfer,
# the audit run under a time-out enforced on the node and here, the
# directory removed in every case; then the document checked by
# corvane-report and stored in the run directory, or a node error record.

from __future__ import annotations

import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from ansible import constants as C
from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    error_record,
    placeholder_name,
    safe_name,
    terminal_safe,
    write_into,
)

display = Display()

# The checks' settings corvane-audit reads from its environment.
SETTINGS = ("REQUIRED_FIREWALL_PORTS", "DESIRED_HUGEPAGES", "CEPH_TUNED_PROFILE")
KNOWN_GROUPS = ("ceph", "proxmox-ceph", "samba")
# Lines of the node-side script on standard error, apart from the audit's.
MARK = "corvane-node: "
# Seconds the controller waits beyond the node's own time-out, which fires first.
CONTROLLER_GRACE = 30
# Seconds between SIGTERM and SIGKILL on the node.
KILL_AFTER = 2


class _Deadline(Exception):
    pass


def _alarm(signum, frame):
    raise _Deadline()


def node_script(directory, argv, env, timeout):
    """The node's run: the audit in the directory under timeout(1), in a PID
    namespace of its own where the node allows one (root and util-linux
    unshare: when the audit ends, the kernel ends everything in it, also
    what left the directory or started a new session), else in timeout's
    process group; then the directory goes. Diagnostics of the script's own
    are MARK lines on standard error."""
    d = shlex.quote(directory)
    assigns = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items()))
    audit = " ".join(shlex.quote(a) for a in argv)
    return "\n".join([
        "cd %s || exit 125" % d,
        "chmod 0700 ./corvane-audit || { cd /; rm -rf %s; exit 125; }" % d,
        "set -- ./corvane-audit %s" % audit,
        'if [ "$(id -u)" = 0 ] && unshare --pid --fork --kill-child true </dev/null >/dev/null 2>&1; then',
        "  set -- unshare --pid --fork --kill-child \"$@\"",
        "  echo '%snamespace' >&2" % MARK,
        "fi",
        "%s timeout -k %d %d \"$@\" </dev/null" % (("env " + assigns) if assigns else "", KILL_AFTER, timeout),
        "rc=$?",
        "if [ $rc -eq 126 ] || [ $rc -eq 127 ]; then",
        "  case \",$(findmnt -n -o OPTIONS --target . 2>/dev/null),\" in *,noexec,*) echo '%snoexec' >&2 ;; esac" % MARK,
        "fi",
        "cd / && rm -rf %s" % d,
        "exit $rc",
    ])


class ActionModule(ActionBase):
    # True would have ActionBase make a remote temporary directory of its own.
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("binary", "report_binary", "run_dir", "group", "check", "settings", "timeout",
                             "remote_tmp"))

    def _exec(self, cmd, sudoable):
        return self._low_level_execute_command(cmd, sudoable=sudoable, encoding_errors="surrogateescape")

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        task_vars = task_vars or {}
        args = self._task.args
        host = task_vars.get("inventory_hostname", "")
        run_dir = args.get("run_dir")
        if not isinstance(run_dir, str) or not os.path.isdir(run_dir):
            raise AnsibleActionFail("run_dir must be the run directory on the controller")
        name = safe_name(host)
        if name is None:
            return self._record(result, run_dir, placeholder_name(host), host, "failed",
                                "the inventory name %r cannot be a file name" % (host,))
        try:
            settings = self._settings(args.get("settings") or {})
            timeout = int(args.get("timeout", 300))
            if timeout <= 0:
                raise ValueError("timeout must be a positive number of seconds")
        except (TypeError, ValueError) as e:
            return self._record(result, run_dir, name, host, "failed", str(e))
        group, check = args.get("group") or "", args.get("check") or ""
        if not group and not check:
            return self._record(result, run_dir, name, host, "failed",
                                "no audit group: the node is in none of the groups %s and corvane_audit_group is not set"
                                % ", ".join(KNOWN_GROUPS))
        argv = ["-f", "json", "-o", "REPORT"] + (["--check", check] if check else [group])
        return self._audit(result, run_dir, name, host, args, argv, settings, timeout)

    @staticmethod
    def _settings(settings):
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

    def _audit(self, result, run_dir, name, host, args, argv, settings, timeout):
        # No tty: it would merge standard error into standard output.
        if self._connection.has_option("use_tty"):
            self._connection.set_option("use_tty", False)
        directory = None
        finished = False
        previous = signal.signal(signal.SIGALRM, _alarm)
        try:
            signal.alarm(timeout + CONTROLLER_GRACE)
            try:
                remote_tmp = args.get("remote_tmp") or ""
                template = (shlex.quote(remote_tmp.rstrip("/") + "/corvane-audit.XXXXXXXXXX") if remote_tmp
                            else "-t corvane-audit.XXXXXXXXXX")
                made = self._exec("umask 077 && mktemp -d %s" % template, sudoable=False)
                if made["rc"] != 0:
                    return self._record(result, run_dir, name, host, "failed",
                                        "cannot make a temporary directory: " + _reason(made["stderr"], made["rc"]))
                directory = made["stdout"].strip()
                if not directory.startswith("/") or "\n" in directory:
                    return self._record(result, run_dir, name, host, "failed",
                                        "mktemp printed no directory: %r" % made["stdout"])
                try:
                    self._connection.put_file(args["binary"], directory + "/corvane-audit")
                except AnsibleConnectionFailure:
                    raise
                except AnsibleError as e:
                    return self._record(result, run_dir, name, host, "failed",
                                        "cannot copy corvane-audit to the node: %s" % to_text(e))
                argv = [directory + "/report.json" if a == "REPORT" else a for a in argv]
                started = time.monotonic()
                ran = self._exec(node_script(directory, argv, settings, timeout), sudoable=True)
                elapsed = time.monotonic() - started
                finished = True
            except AnsibleConnectionFailure as e:
                return self._record(result, run_dir, name, host, "unreachable", to_text(e).strip())
            except _Deadline:
                return self._record(result, run_dir, name, host, "timeout",
                                    "the node did not answer within %d s (the audit's time-out is %d s)"
                                    % (timeout + CONTROLLER_GRACE, timeout))
            finally:
                signal.alarm(0)
                if directory and not finished:
                    self._remove(directory)
        finally:
            signal.signal(signal.SIGALRM, previous)

        stderr = to_bytes(ran["stderr"], errors="surrogateescape")
        marks = [line[len(MARK):] for line in to_text(stderr, errors="surrogateescape").split("\n")
                 if line.startswith(MARK)]
        own = b"\n".join(line for line in stderr.split(b"\n") if not line.startswith(MARK.encode()))
        self._show_stderr(result, host, own)
        rc = ran["rc"]
        if rc in (124, 137) and elapsed >= timeout:
            return self._record(result, run_dir, name, host, "timeout",
                                "the audit did not finish within %d s and was stopped" % timeout)
        text = to_text(own, errors="surrogateescape").strip()
        if rc in (126, 127):
            why = "cannot run corvane-audit on the node: " + (_last_line(text) or "status %d" % rc)
            if "noexec" in marks:
                why += " (the file system of %s is mounted noexec)" % directory
            return self._record(result, run_dir, name, host, "failed", why)
        if rc == 125:
            return self._record(result, run_dir, name, host, "failed",
                                "cannot prepare %s on the node: %s" % (directory, text or "status 125"))
        if rc != 0:
            return self._record(result, run_dir, name, host, "failed",
                                "corvane-audit exited with status %d%s" % (rc, (": " + text) if text else ""))
        document = to_bytes(ran["stdout"], errors="surrogateescape")
        return self._store(result, run_dir, name, host, args["report_binary"], document)

    def _remove(self, directory):
        signal.alarm(CONTROLLER_GRACE)
        try:
            self._exec("rm -rf %s" % shlex.quote(directory), sudoable=True)
        except (AnsibleError, _Deadline) as e:
            display.warning("could not remove %s on the node: %s" % (terminal_safe(directory), terminal_safe(str(e))))
        finally:
            signal.alarm(0)

    def _store(self, result, run_dir, name, host, report_binary, document):
        try:
            doc = json.loads(document)
        except ValueError:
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
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=_report_env(),
                                       check=False)
            finally:
                shutil.rmtree(stage, ignore_errors=True)
        except OSError as e:
            return self._record(result, run_dir, name, host, "failed",
                                "cannot check the document with %s: %s" % (report_binary, e.strerror or e))
        if check.returncode not in (0, 1):
            why = to_text(check.stderr, errors="surrogate_then_replace").strip().replace(staged, "the document")
            return self._record(result, run_dir, name, host, "failed",
                                "corvane-report rejects the document: " + (why or "status %d" % check.returncode))
        try:
            write_into(run_dir, name + ".json", document)
        except OSError as e:
            return self._record(result, run_dir, name, host, "failed",
                                "cannot store the document: %s" % (e.strerror or e))
        result.update(changed=False, path=os.path.join(run_dir, name + ".json"))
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
        try:
            write_into(run_dir, name + ".error.json", error_record(host, stage, error))
        except OSError as e:
            error += "; the error record could not be written: %s" % (e.strerror or e)
        result.update(failed=True, changed=False, stage=stage, path=path,
                      msg="%s: %s" % (stage, terminal_safe(error)))
        return result


def _report_env():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_COLOR": "1"}


def _last_line(text):
    lines = [line for line in text.split("\n") if line.strip()]
    return lines[-1].strip() if lines else ""


def _reason(stderr, rc):
    return _last_line(to_text(stderr, errors="surrogateescape")) or "status %d" % rc
