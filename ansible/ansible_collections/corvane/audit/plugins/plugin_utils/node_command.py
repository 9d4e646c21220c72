# What the controller's actions share to run one command on a node over
# the task's own connection and nothing else (no module, no Python on the
# node): the SSH client under client_guard with a deadline and a bound on
# its output, the clean-up of what a node left, the SSH master stopped
# afterwards, and the node-side script's own lines on standard error told
# apart from the program's.

from __future__ import annotations

import functools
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
from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import cut_text, shown, terminal_safe
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import (
    MARK,
    PREPARE_FAILED,
    directory_template,
    file_identity,
    node_script,
    packed_size,
    read_executable,
    unpack,
)

display = Display()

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


class Deadline(Exception):
    """The action's own alarm fired."""


def alarm_handler(signum, frame):
    raise Deadline()


class Interrupted(KeyboardInterrupt):
    """The operator interrupted the run (SIGINT or SIGTERM to the task's
    process): the node ends without a result, what the task started on the
    controller goes, and the node's directory goes with its connection."""


# The signals that interrupt a node's task.
INTERRUPTS = (signal.SIGINT, signal.SIGTERM)


class Ran:
    """What one program's run on a node came to. stage is None when the
    program ran to its end (rc, stdout); else "failed", "timeout" or
    "unreachable" with the reason. stderr is the program's own standard
    error (cut), None when the node's script never started."""

    def __init__(self, stage=None, reason="", rc=None, stdout=b"", stderr=None, marks=()):
        self.stage, self.reason, self.rc, self.stdout, self.stderr, self.marks = (
            stage, reason, rc, stdout, stderr, list(marks))


class NodeCommand(ActionBase):
    """An action that runs its node's commands through _exec."""

    # True would have ActionBase make a remote temporary directory of its own.
    TRANSFERS_FILES = False

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._guard_dir = None
        self._guards = 0
        self._interrupted = False
        # True once a command was cut short here (the alarm, an
        # interruption): a guard it started may still be running.
        self._cut_short = False

    def _interrupt(self, signum, frame):
        """The first SIGINT or SIGTERM ends the task; the ones after it
        (a terminal's Ctrl-C reaches every process of the play, and Ansible
        then ends its workers with SIGTERM) must not cut its clean-up short."""
        for each in INTERRUPTS:
            signal.signal(each, signal.SIG_IGN)
        if not self._interrupted:
            self._interrupted = True
            raise Interrupted()

    def _catch_interrupts(self):
        """Installs _interrupt for INTERRUPTS; returns what to give back to
        _restore_interrupts."""
        return {each: signal.signal(each, self._interrupt) for each in INTERRUPTS}

    @staticmethod
    def _restore_interrupts(previous):
        for each, handler in previous.items():
            signal.signal(each, handler)

    def _exec(self, cmd, deadline, sudoable=True, in_data=None):
        """Runs cmd over the task's connection; returns what the command gave
        and the guard's verdict (None where the connection runs no guard).
        An SSH connection's client runs under client_guard: in a process
        group of its own, ended with everything in it at deadline (seconds
        since the epoch) or when its output passes MAX_OUTPUT, its standard
        error passed on up to STDERR_KEEP bytes."""
        connection = self._connection
        # No tty: it would merge standard error into standard output, and end lines with CR LF.
        if connection.has_option("use_tty"):
            connection.set_option("use_tty", False)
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
        direct = {}
        # The connection builds the client's command line as ever (the
        # inventory's settings, escalation); where nothing has to answer a
        # password prompt, this process runs it under the same guard rather
        # than a guard process of its own.
        bare = connection.__dict__.get("_run")
        connection._run = functools.partial(self._run_client, connection, wrapper, client, deadline, direct)  # pylint: disable=protected-access
        try:
            ran = self._low_level_execute_command(cmd, sudoable=sudoable, in_data=in_data,
                                                  encoding_errors="surrogateescape")
            if "verdict" in direct:
                return ran, direct["verdict"]
        except (Deadline, KeyboardInterrupt):
            self._cut_short = True
            raise
        except AnsibleConnectionFailure:
            if "verdict" in direct:
                raise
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
            if bare is None:
                del connection._run  # pylint: disable=protected-access
            else:
                connection._run = bare  # pylint: disable=protected-access
        return ran, _verdict(verdict)

    def _run_client(self, connection, wrapper, client, deadline, direct, cmd, in_data, sudoable=True, checkrc=True):
        """The connection's run of the client's command line cmd (bytes, the
        wrapper first): here, under the guard's rules, when the client is the
        wrapper itself (no sshpass before it) and no escalation prompt is
        awaited; else the connection's own run of the wrapper. On its own it
        records the verdict in direct."""
        become = connection.become if sudoable else None
        if not cmd or os.fsdecode(cmd[0]) != wrapper or (become is not None and become.expect_prompt()):
            return type(connection)._run(connection, cmd, in_data, sudoable=sudoable, checkrc=checkrc)  # pylint: disable=protected-access
        display.vvv("SSH: EXEC %s" % " ".join(shlex.quote(to_text(a)) for a in [client] + list(cmd[1:])),
                    host=connection.host)
        try:
            rc, stdout, stderr, verdict = client_guard.run_client(
                [os.fsencode(client)] + list(cmd[1:]), deadline, MAX_OUTPUT, STDERR_KEEP, stdin_data=in_data)
        except OSError as e:
            raise AnsibleError("Unable to execute ssh command line on a controller due to: %s" % e) from None
        direct["verdict"] = verdict
        if become is not None and become.success and rc != client_guard.STOPPED:
            # The escalation's line of success before the command's own output, as the connection drops it.
            first, _, rest = stdout.partition(b"\n")
            if become.check_success(first):
                stdout = rest
        if rc == 255:
            # As the connection says it, or with the client's own last words.
            raise AnsibleConnectionFailure(_client_reason(verdict) or "Failed to connect to the host via ssh: %s"
                                           % to_text(stderr, errors="surrogate_then_replace").rstrip())
        return rc, stdout, stderr

    def _end_clients(self):
        """Ends what is left of the clients this task started (after the
        alarm, the connection gave up on its client): SIGTERM to each guard
        still running, which ends its client's group; then the guards' files."""
        # A command that ran to its end leaves no guard: the connection waited for it.
        for pid in _children(os.getpid()) if self._cut_short else ():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self._guard_dir is not None:
            shutil.rmtree(self._guard_dir, ignore_errors=True)
            self._guard_dir = None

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
        if not getattr(connection, "_persistent", False):
            return  # without ControlPersist, no master outlives its command
        # Interrupted, the master goes at once with every session it holds,
        # so that each node finds its connection gone and ends its program.
        try:
            cmd = connection._build_command(  # pylint: disable=protected-access
                connection.get_option("ssh_executable") or "ssh", "ssh", "-O",
                "exit" if self._interrupted else "stop", connection.host)
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=CLEANUP_GRACE, check=False)
        except (AnsibleError, OSError, subprocess.SubprocessError) as e:
            display.vvv("could not end the SSH master: %s" % shown(str(e)))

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
        except (AnsibleError, Deadline) as e:
            display.warning("could not remove %s on the node: %s" % (terminal_safe(pattern), shown(str(e))))
        finally:
            signal.alarm(0)
            self._end_clients()

    def _run_program(self, program, binary, remote_tmp, argv, settings, timeout, packed=False, **script):
        """Runs binary on the node as program (its name there) with argv,
        settings as its environment, under timeout on the node and here, in
        a private directory below remote_tmp that goes in every case; binary
        compressed with gzip when packed (unpacked on the node); script:
        node_script's further arguments, and checked: the file_identity of a
        compressed file unpacked whole before. Returns a Ran."""
        # The directory's name carries a token of this run, so that the
        # controller can remove it when the node stops answering.
        template, pattern = directory_template(remote_tmp, secrets.token_hex(8))
        finished = False
        unreachable = False
        late = "the node did not answer within %d s (the %s time-out is %d s)" % (
            timeout + CONTROLLER_GRACE, "audit's" if program == "corvane-audit" else program + "'s", timeout)
        previous = signal.signal(signal.SIGALRM, alarm_handler)
        try:
            deadline = time.time() + timeout + CONTROLLER_GRACE
            signal.alarm(timeout + CONTROLLER_GRACE + ALARM_SLACK)
            try:
                ran = self._run_script(program, (binary, packed), template, argv, settings, timeout, deadline,
                                       script)
                if isinstance(ran, str):
                    return Ran("failed", ran)
                verdict = ran[2] or {}
                if verdict.get("stopped") == "output":
                    return Ran("failed", "output too large: the node wrote more than %d MiB" % (MAX_OUTPUT >> 20))
                if verdict.get("stopped"):
                    return Ran("timeout", late)
                finished = True
            except AnsibleConnectionFailure as e:
                unreachable = True
                return Ran("unreachable", to_text(e).strip())
            except Deadline:
                return Ran("timeout", late)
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
        split = script_stderr(ran, verdict)
        if split is None:
            # The script never ran: the reason is the connection's or the shell's.
            return Ran("failed", "the node's shell did not start the run (status %d): %s"
                       % (rc, reason(ran["stderr"], rc)))
        marks, own = split
        directory = shown(mark_value(marks, "directory") or "the directory")
        if rc in (124, 137) and elapsed >= timeout:
            return Ran("timeout", "%s did not finish within %d s and was stopped"
                       % ("the audit" if program == "corvane-audit" else program, timeout), stderr=own, marks=marks)
        text = to_text(own, errors="surrogateescape").strip()
        if rc in (126, 127):
            why = "cannot run %s on the node: %s" % (program, last_line(text) or "status %d" % rc)
            if "noexec" in marks:
                why += " (the file system of %s is mounted noexec)" % directory
            return Ran("failed", why, stderr=own, marks=marks)
        step = mark_value(marks, "failed")
        if rc == PREPARE_FAILED and step is not None:
            why = {"mktemp": "cannot make a temporary directory",
                   "upload": "cannot copy %s to the node" % program,
                   "short": "cannot copy %s to the node: it arrived incomplete" % program,
                   "long": "cannot copy %s to the node: more arrived than was sent" % program,
                   "nogzip": "cannot unpack %s on the node: the node has no gzip" % program,
                   "unpack": "cannot unpack %s on the node: gzip finds the stream damaged" % program,
                   "oversized": "cannot unpack %s on the node: it unpacks to more than was sent" % program,
                   "undersized": "cannot unpack %s on the node: it unpacks to less than was sent" % program}.get(
                       step, script.get("steps", {}).get(step, "cannot prepare %s on the node" % directory))
            # A size the script measured has no message of a program's to add.
            told = step not in ("short", "long", "nogzip", "oversized", "undersized")
            return Ran("failed", why + ((": " + last_line(text)) if text and told else ""),
                       stderr=own, marks=marks)
        return Ran(rc=rc, stdout=to_bytes(ran["stdout"], errors="surrogateescape"), stderr=own, marks=marks)

    def _run_script(self, program, upload, template, argv, settings, timeout, deadline, script):
        """Runs the node's script; returns (what the command gave, seconds it
        took, the guard's verdict), or a reason when the executable cannot be
        read or put there. upload is (the file, whether it is compressed).
        The executable travels on the command's standard input, as Ansible
        pipelines modules (a compressed one as it is, unpacked on the node);
        a connection that cannot do that gets it unpacked through its file
        transfer into a directory made beforehand."""
        checked = script.get("checked")
        script = {k: v for k, v in script.items() if k not in ("steps", "checked")}
        binary, packed = upload
        try:
            identity = file_identity(binary)
            data = read_executable(binary)
        except OSError as e:
            return "cannot read %s on the controller: %s" % (binary, e.strerror or e)
        pipelined = getattr(self._connection, "has_pipelining", False)
        executable = data
        if packed:
            # The node is told the size to expect, and a damaged file is the
            # controller's error, not every node's. The file the run's first
            # play unpacked (checked, the same file still), piped to the
            # node, needs only the size its stream records: the node's gzip
            # checks the stream and the node that size. Any other is unpacked here.
            try:
                executable = None if pipelined and checked == identity else unpack(data)
                size = packed_size(data) if executable is None else len(executable)
            except ValueError as e:
                return "cannot unpack %s on the controller: %s" % (binary, e)
        if pipelined:
            # The node gives up on an upload that outlasts the controller's wait.
            text = node_script(template, argv, settings, timeout, size if packed else len(data), program=program,
                               packed=len(data) if packed else None, upload_timeout=timeout + CONTROLLER_GRACE,
                               **script)
            started = time.monotonic()
            ran, verdict = self._exec(text, deadline, in_data=data)
            return ran, time.monotonic() - started, verdict
        if packed:
            return self._put_unpacked(program, binary, executable, template, argv, settings, timeout, deadline,
                                      script)
        return self._put_and_run(program, binary, template, argv, settings, timeout, deadline, script)

    def _put_unpacked(self, program, binary, executable, template, argv, settings, timeout, deadline, script):
        """_put_and_run for a compressed executable: its unpacked bytes from
        a private file of the controller's."""
        stage = tempfile.mkdtemp(prefix="corvane-unpacked.")
        try:
            path = os.path.join(stage, program)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o700)
            with os.fdopen(fd, "wb") as out:
                out.write(executable)
            return self._put_and_run(program, path, template, argv, settings, timeout, deadline, script)
        except OSError as e:
            return "cannot unpack %s on the controller: %s" % (binary, e.strerror or e)
        finally:
            shutil.rmtree(stage, ignore_errors=True)

    def _put_and_run(self, program, binary, template, argv, settings, timeout, deadline, script):
        """The executable put into a directory made beforehand with the
        connection's file transfer, then the node's script run on it."""
        made, verdict = self._exec("umask 077 && mktemp -d %s" % template, deadline)
        if verdict and verdict.get("stopped"):
            return made, 0, verdict
        if made["rc"] != 0:
            return "cannot make a temporary directory: " + reason(made["stderr"], made["rc"])
        directory = made["stdout"].strip()
        if not directory.startswith("/") or "\n" in directory:
            return "mktemp printed no directory: %r" % made["stdout"]
        try:
            self._connection.put_file(binary, directory + "/" + program)
        except AnsibleConnectionFailure:
            raise
        except AnsibleError as e:
            self._exec("rm -rf %s" % shlex.quote(directory), time.time() + CLEANUP_GRACE)
            return "cannot copy %s to the node: %s" % (program, shown(to_text(e)))
        started = time.monotonic()
        ran, verdict = self._exec(node_script(directory, argv, settings, timeout, None, program=program, **script),
                                  deadline)
        return ran, time.monotonic() - started, verdict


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


def last_line(text):
    lines = [line for line in text.split("\n") if line.strip()]
    return lines[-1].strip() if lines else ""


def reason(stderr, rc):
    return last_line(to_text(stderr, errors="surrogateescape")) or "status %d" % rc


def script_stderr(ran, verdict):
    """The node script's standard error told apart: (its MARK lines without
    the mark, the program's own standard error cut as corvane-report cuts a
    text, what the guard did not pass on counted), or None when the script
    never started (the reason is then the connection's or the shell's)."""
    stderr = to_bytes(ran["stderr"], errors="surrogateescape")
    start = (MARK + "start\n").encode()
    if stderr.startswith(start):
        stderr = stderr[len(start):]
    elif b"\n" + start in stderr:
        stderr = stderr[stderr.index(b"\n" + start) + len(start) + 1:]
    else:
        return None
    marks = [line[len(MARK):] for line in to_text(stderr, errors="surrogateescape").split("\n")
             if line.startswith(MARK)]
    own = b"\n".join(line for line in stderr.split(b"\n") if not line.startswith(MARK.encode()))
    received = len(to_bytes(ran["stderr"], errors="surrogateescape"))
    dropped = max(0, (verdict or {}).get("stderr", received) - received)
    return marks, cut_text(own, len(own) + dropped)


def mark_value(marks, key):
    """The value of the script's line "key VALUE", or None."""
    return next((m[len(key) + 1:] for m in marks if m.startswith(key + " ")), None)
