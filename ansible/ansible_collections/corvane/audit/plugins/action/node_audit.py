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
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ansible import constants as C
from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard, options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries, find_upload
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    cut_text,
    error_record,
    placeholder_name,
    safe_name,
    shown,
    stored_name,
    terminal_safe,
    write_into,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import (
    KNOWN_GROUPS,
    MARK,
    PREPARE_FAILED,
    check_timeout,
    directory_template,
    executable_problem,
    inventory_group,
    node_script,
    read_executable,
    settings_env,
    unpack,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import regular_file_problem
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import report_env

display = Display()

# The role's entry point whose variables are this action's options.
ENTRY = "main"
# Seconds the controller waits beyond the node's own time-out, which fires first.
CONTROLLER_GRACE = 30
# Seconds the clean-up of a node that did not finish may take.
CLEANUP_GRACE = 10
# Seconds the action's own alarm waits beyond the client's deadline: the
# client's guard ends the client first; the alarm is for a connection that
# runs no guard, or a guard that hangs.
ALARM_SLACK = 5
# What the controller reads of a node's command at most, standard output and
# error together: corvane-report's bound on one document.
MAX_OUTPUT = 64 << 20
# Standard error passed on to the connection; the rest is counted only.
STDERR_KEEP = 256 << 10


class _Deadline(Exception):
    pass


def _alarm(signum, frame):
    raise _Deadline()


class _Interrupted(KeyboardInterrupt):
    """The operator interrupted the run (SIGINT or SIGTERM to the task's
    process): the node ends unaudited, what the task started on the
    controller goes, and the node's directory goes with its connection."""


# The signals that interrupt a node's task.
_INTERRUPTS = (signal.SIGINT, signal.SIGTERM)


class ActionModule(ActionBase):
    # True would have ActionBase make a remote temporary directory of its own.
    TRANSFERS_FILES = False
    # No arguments: the options are the node's variables (see _options).
    _VALID_ARGS = frozenset()

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._guard_dir = None
        self._guards = 0
        self._interrupted = False

    def _interrupt(self, signum, frame):
        """The first SIGINT or SIGTERM ends the task; the ones after it
        (a terminal's Ctrl-C reaches every process of the play, and Ansible
        then ends its workers with SIGTERM) must not cut its clean-up short."""
        for each in _INTERRUPTS:
            signal.signal(each, signal.SIG_IGN)
        if not self._interrupted:
            self._interrupted = True
            raise _Interrupted()

    def _options(self, task_vars):
        """The node's variables of the role's main entry point, each
        templated (no other variable is), checked against its declaration
        with the declared defaults filled in: (the values, the reasons they
        are refused)."""
        given = options.from_task_vars(ENTRY, task_vars, self._templar.template)
        settings = given.get("corvane_audit_settings")
        if isinstance(settings, dict):
            # A list of values is one comma-separated setting (as ports are
            # written), not the text of the list the declared str would make.
            given["corvane_audit_settings"] = {k: ",".join(str(i) for i in v) if isinstance(v, (list, tuple)) else v
                                               for k, v in settings.items()}
        return options.validate(ENTRY, given)

    def _exec(self, cmd, deadline, sudoable=True, in_data=None):
        """Runs cmd over the task's connection; returns what the command gave
        and the guard's verdict (None where the connection runs no guard).
        An SSH connection's client runs under client_guard: in a process
        group of its own, ended with everything in it at deadline (seconds
        since the epoch) or when its output passes MAX_OUTPUT, its standard
        error passed on up to STDERR_KEEP bytes."""
        connection = self._connection
        if not connection.has_option("ssh_executable"):
            return self._low_level_execute_command(cmd, sudoable=sudoable, in_data=in_data,
                                                   encoding_errors="surrogateescape"), None
        client = connection.get_option("ssh_executable") or "ssh"
        if self._guard_dir is None:
            self._guard_dir = tempfile.mkdtemp(prefix="corvane-client.", dir=C.DEFAULT_LOCAL_TMP
                                               if os.path.isdir(C.DEFAULT_LOCAL_TMP or "") else None)
        self._guards += 1
        verdict = os.path.join(self._guard_dir, "verdict-%d.json" % self._guards)
        wrapper = os.path.join(self._guard_dir, "ssh-%d" % self._guards)
        # The connection runs the client by one path: a script that starts
        # the guard with this command's deadline, the client its argument.
        with open(wrapper, "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(shlex.quote(a) for a in (
                sys.executable, "-E", "-S", client_guard.__file__, verdict, "%.3f" % deadline, str(MAX_OUTPUT),
                str(STDERR_KEEP), "--", client)))
        os.chmod(wrapper, 0o700)
        connection.set_option("ssh_executable", wrapper)
        try:
            ran = self._low_level_execute_command(cmd, sudoable=sudoable, in_data=in_data,
                                                  encoding_errors="surrogateescape")
        except AnsibleConnectionFailure:
            # A client the guard stopped may leave the connection unable to
            # send the executable: the guard's reason is the one. (The guard
            # writes it as it stops the client; it writes one in every case.)
            stopped = _verdict(verdict, wait=client_guard.TERM_GRACE + 2)
            if stopped and stopped.get("stopped"):
                return {"rc": client_guard.STOPPED, "stdout": "", "stderr": ""}, stopped
            # The connection's own message may only say that it could not
            # send the executable to a client that had gone: the client's
            # last words say why it went.
            why = _client_reason(stopped)
            if why:
                raise AnsibleConnectionFailure(why) from None
            raise
        finally:
            connection.set_option("ssh_executable", client)
        return ran, _verdict(verdict)

    def _end_clients(self):
        """Ends what is left of the clients this task started (after the
        alarm, the connection gave up on its client): SIGTERM to each guard
        still running, which ends its client's group; then the guards' files."""
        for pid in _children(os.getpid()):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self._guard_dir is not None:
            shutil.rmtree(self._guard_dir, ignore_errors=True)
            self._guard_dir = None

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
        previous = {each: signal.signal(each, self._interrupt) for each in _INTERRUPTS}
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
                for each, handler in previous.items():
                    signal.signal(each, handler)

    def _end_master(self):
        """Stops the SSH master connection the node's command left (with
        ControlPersist): the run has no further command for the node, and a
        master would outlive ansible-playbook. Stopped, not ended: inventory
        names of one address share it, and their commands run on; it ends
        with the last of them. An interrupted run ends it."""
        connection = self._connection
        if not connection.has_option("ssh_executable") or getattr(connection, "host", None) is None:
            return
        if connection.get_option("password") or self._play_context.password:
            return  # the command would wait for sshpass's pipe
        # Interrupted, the master goes at once with every session it holds,
        # so that each node finds its connection gone and ends its audit.
        try:
            cmd = connection._build_command(  # pylint: disable=protected-access
                connection.get_option("ssh_executable") or "ssh", "ssh", "-O",
                "exit" if self._interrupted else "stop", connection.host)
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=CLEANUP_GRACE, check=False)
        except (AnsibleError, OSError, subprocess.SubprocessError) as e:
            display.vvv("could not end the SSH master: %s" % shown(str(e)))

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
        binary, report_binary = find_binaries(args["corvane_audit_binary"] or "", args["corvane_audit_report_binary"] or "")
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
                           args["corvane_audit_remote_tmp"] or "", argv, settings, timeout)

    def _audit(self, result, run_dir, name, host, upload, report_binary, remote_tmp, argv, settings, timeout):
        # No tty: it would merge standard error into standard output.
        if self._connection.has_option("use_tty"):
            self._connection.set_option("use_tty", False)
        # The directory's name carries a token of this run, so that the
        # controller can remove it when the node stops answering.
        template, pattern = directory_template(remote_tmp, secrets.token_hex(8))
        finished = False
        unreachable = False
        late = "the node did not answer within %d s (the audit's time-out is %d s)" % (
            timeout + CONTROLLER_GRACE, timeout)
        previous = signal.signal(signal.SIGALRM, _alarm)
        try:
            deadline = time.time() + timeout + CONTROLLER_GRACE
            signal.alarm(timeout + CONTROLLER_GRACE + ALARM_SLACK)
            try:
                ran = self._run_script(upload, template, argv, settings, timeout, deadline)
                if isinstance(ran, str):
                    return self._record(result, run_dir, name, host, "failed", ran)
                verdict = ran[2] or {}
                if verdict.get("stopped") == "output":
                    return self._record(result, run_dir, name, host, "failed",
                                        "output too large: the node wrote more than %d MiB" % (MAX_OUTPUT >> 20))
                if verdict.get("stopped"):
                    return self._record(result, run_dir, name, host, "timeout", late)
                finished = True
            except AnsibleConnectionFailure as e:
                unreachable = True
                self._record(result, run_dir, name, host, "unreachable", to_text(e).strip())
                # Counted as unreachable in the recap, not as a failure ignored.
                result.pop("failed", None)
                result["unreachable"] = True
                return result
            except _Deadline:
                return self._record(result, run_dir, name, host, "timeout", late)
            finally:
                signal.alarm(0)
                if not finished:
                    self._end_clients()
                    # Interrupted, the node's directory goes as its
                    # connection drops; no new connection is opened.
                    if not self._interrupted:
                        self._remove(pattern, unreachable)
        finally:
            signal.signal(signal.SIGALRM, previous)
        ran, elapsed, verdict = ran
        rc = ran["rc"]
        stderr = to_bytes(ran["stderr"], errors="surrogateescape")
        start = (MARK + "start\n").encode()
        if stderr.startswith(start):
            stderr = stderr[len(start):]
        elif b"\n" + start in stderr:
            stderr = stderr[stderr.index(b"\n" + start) + len(start) + 1:]
        else:
            # The script never ran: the reason is the connection's or the shell's.
            return self._record(result, run_dir, name, host, "failed",
                                "the node's shell did not start the run (status %d): %s"
                                % (rc, _reason(ran["stderr"], rc)))
        marks = [line[len(MARK):] for line in to_text(stderr, errors="surrogateescape").split("\n")
                 if line.startswith(MARK)]
        own = b"\n".join(line for line in stderr.split(b"\n") if not line.startswith(MARK.encode()))
        # What the guard did not pass on counts towards the cut.
        received = len(to_bytes(ran["stderr"], errors="surrogateescape"))
        dropped = max(0, (verdict or {}).get("stderr", received) - received)
        own = cut_text(own, len(own) + dropped)
        directory = shown(next((m[len("directory "):] for m in marks if m.startswith("directory ")), "the directory"))
        self._show_stderr(result, host, own)
        if rc in (124, 137) and elapsed >= timeout:
            return self._record(result, run_dir, name, host, "timeout",
                                "the audit did not finish within %d s and was stopped" % timeout)
        text = to_text(own, errors="surrogateescape").strip()
        if rc in (126, 127):
            why = "cannot run corvane-audit on the node: " + (_last_line(text) or "status %d" % rc)
            if "noexec" in marks:
                why += " (the file system of %s is mounted noexec)" % directory
            return self._record(result, run_dir, name, host, "failed", why)
        step = next((m[len("failed "):] for m in marks if m.startswith("failed ")), None)
        if rc == PREPARE_FAILED and step is not None:
            why = {"mktemp": "cannot make a temporary directory",
                   "upload": "cannot copy corvane-audit to the node",
                   "short": "cannot copy corvane-audit to the node: it arrived incomplete",
                   "long": "cannot copy corvane-audit to the node: more arrived than was sent",
                   "nogzip": "cannot unpack corvane-audit on the node: the node has no gzip",
                   "unpack": "cannot unpack corvane-audit on the node: gzip finds the stream damaged",
                   "oversized": "cannot unpack corvane-audit on the node: it unpacks to more than was sent",
                   "undersized": "cannot unpack corvane-audit on the node: it unpacks to less than was sent"}.get(
                       step, "cannot prepare %s on the node" % directory)
            # A size the script measured has no message of a program's to add.
            told = step not in ("short", "long", "nogzip", "oversized", "undersized")
            return self._record(result, run_dir, name, host, "failed",
                                why + ((": " + _last_line(text)) if text and told else ""))
        if rc != 0:
            return self._record(result, run_dir, name, host, "failed",
                                "corvane-audit exited with status %d%s" % (rc, (": " + text) if text else ""))
        document = to_bytes(ran["stdout"], errors="surrogateescape")
        return self._store(result, run_dir, name, host, report_binary, document)

    def _run_script(self, upload, template, argv, settings, timeout, deadline):
        """Runs the node's script; returns (what the command gave, seconds it
        took, the guard's verdict), or a reason when the executable cannot be
        read or put there. upload is (the file, whether it is compressed).
        The executable travels on the command's standard input, as Ansible
        pipelines modules (a compressed one as it is, unpacked on the node);
        a connection that cannot do that gets it unpacked through its file
        transfer into a directory made beforehand."""
        binary, packed = upload
        try:
            data = read_executable(binary)
        except OSError as e:
            return "cannot read %s on the controller: %s" % (binary, e.strerror or e)
        executable = data
        if packed:
            # Unpacked here too: the node is told the size to expect, and a
            # damaged file is the controller's error, not every node's.
            try:
                executable = unpack(data)
            except ValueError as e:
                return "cannot unpack %s on the controller: %s" % (binary, e)
        if getattr(self._connection, "has_pipelining", False):
            # The node gives up on an upload that outlasts the controller's wait.
            upload_timeout = timeout + CONTROLLER_GRACE
            if packed:
                script = node_script(template, argv, settings, timeout, len(executable), packed=len(data),
                                     upload_timeout=upload_timeout)
            else:
                script = node_script(template, argv, settings, timeout, len(data), upload_timeout=upload_timeout)
            started = time.monotonic()
            ran, verdict = self._exec(script, deadline, in_data=data)
            return ran, time.monotonic() - started, verdict
        if packed:
            return self._put_unpacked(binary, executable, template, argv, settings, timeout, deadline)
        return self._put_and_run(binary, template, argv, settings, timeout, deadline)

    def _put_unpacked(self, binary, executable, template, argv, settings, timeout, deadline):
        """_put_and_run for a compressed executable: its unpacked bytes from
        a private file of the controller's."""
        stage = tempfile.mkdtemp(prefix="corvane-unpacked.")
        try:
            path = os.path.join(stage, "corvane-audit")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o700)
            with os.fdopen(fd, "wb") as out:
                out.write(executable)
            return self._put_and_run(path, template, argv, settings, timeout, deadline)
        except OSError as e:
            return "cannot unpack %s on the controller: %s" % (binary, e.strerror or e)
        finally:
            shutil.rmtree(stage, ignore_errors=True)

    def _put_and_run(self, binary, template, argv, settings, timeout, deadline):
        """The executable put into a directory made beforehand with the
        connection's file transfer, then the node's script run on it."""
        made, verdict = self._exec("umask 077 && mktemp -d %s" % template, deadline)
        if verdict and verdict.get("stopped"):
            return made, 0, verdict
        if made["rc"] != 0:
            return "cannot make a temporary directory: " + _reason(made["stderr"], made["rc"])
        directory = made["stdout"].strip()
        if not directory.startswith("/") or "\n" in directory:
            return "mktemp printed no directory: %r" % made["stdout"]
        try:
            self._connection.put_file(binary, directory + "/corvane-audit")
        except AnsibleConnectionFailure:
            raise
        except AnsibleError as e:
            self._exec("rm -rf %s" % shlex.quote(directory), time.time() + CLEANUP_GRACE)
            return "cannot copy corvane-audit to the node: %s" % shown(to_text(e))
        started = time.monotonic()
        ran, verdict = self._exec(node_script(directory, argv, settings, timeout, None), deadline)
        return ran, time.monotonic() - started, verdict

    def _remove(self, pattern, unreachable=False):
        """Removes what is left of this run's directory on the node; a node
        that could not be reached and still cannot is no warning (its record
        says it could not be reached)."""
        signal.alarm(CLEANUP_GRACE + ALARM_SLACK)
        try:
            self._exec("rm -rf %s" % pattern, time.time() + CLEANUP_GRACE, in_data=None)
        except AnsibleConnectionFailure as e:
            if unreachable:
                display.vvv("could not remove %s on the node: %s" % (terminal_safe(pattern), shown(str(e))))
            else:
                display.warning("could not remove %s on the node: %s" % (terminal_safe(pattern), shown(str(e))))
        except (AnsibleError, _Deadline) as e:
            display.warning("could not remove %s on the node: %s" % (terminal_safe(pattern), shown(str(e))))
        finally:
            signal.alarm(0)
            self._end_clients()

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


def _verdict(path, wait=0.0):
    """The guard's verdict, or None when it wrote none (within wait seconds)."""
    end = time.monotonic() + wait
    while True:
        try:
            with open(path, encoding="utf-8") as f:
                verdict = json.load(f)
            return verdict if isinstance(verdict, dict) else None
        except (OSError, ValueError):
            if time.monotonic() >= end:
                return None
        time.sleep(0.05)


def _client_reason(verdict):
    """Why an SSH client that ended with 255 gave up, from the end of its
    standard error, or None: it could not connect, or lost the connection
    once the node's script had begun (a MARK line came before)."""
    if not verdict or verdict.get("status") != 255 or not isinstance(verdict.get("tail"), str):
        return None
    lines = [line.strip() for line in verdict["tail"].replace("\r", "\n").split("\n") if line.strip()]
    started = any(line.startswith(MARK) for line in lines)
    own = [line for line in lines if not line.startswith(MARK)][-2:]
    if not own:
        return None
    if started:
        return "the connection was lost during the node's run: " + "; ".join(own)
    return "Failed to connect to the host via ssh: " + "; ".join(own)


def _children(pid):
    """The ids of the processes whose parent is pid."""
    found = []
    try:
        names = os.listdir("/proc")
    except OSError:
        return found
    for entry in names:
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if len(fields) > 1 and fields[1] == str(pid).encode():
            found.append(int(entry))
    return found


def _last_line(text):
    lines = [line for line in text.split("\n") if line.strip()]
    return lines[-1].strip() if lines else ""


def _reason(stderr, rc):
    return _last_line(to_text(stderr, errors="surrogateescape")) or "status %d" % rc
