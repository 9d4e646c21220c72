# The controller-side behaviour of the collection's actions: every failure of
# the node's action is its record, and the guard of an SSH client (its
# process group, its deadline, its output bound).

from __future__ import annotations

import gzip
import json
import os
import signal
import subprocess
import sys
import time
import unittest
from unittest import mock

from ansible.plugins.action import ActionBase
from scratch import Scratch

from ansible_collections.corvane.audit.plugins.action import node_audit
from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard, node_command
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import MAX_TEXT, safe_name


class EveryFailureIsARecordTest(Scratch):
    def test_an_exception_of_any_kind_ends_the_node_as_its_record(self):
        task = mock.MagicMock()
        task.args = {}
        task.check_mode = False
        task.async_val = 0
        templar = mock.MagicMock()
        templar.template.side_effect = lambda value: value
        action = node_audit.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, templar, None)
        host = "node\u202e1"
        cases = [
            (RecursionError("maximum recursion depth exceeded"), "RecursionError: maximum recursion depth"),
            (OverflowError("signed integer is greater than maximum"), "OverflowError: signed integer"),
            (KeyError("\u009b" + "k" * (4 * MAX_TEXT)), "KeyError: "),
        ]
        for error, why in cases:
            with self.subTest(error=type(error).__name__):
                with mock.patch.object(node_audit.ActionModule, "_node", side_effect=error), \
                        mock.patch.object(ActionBase, "run", return_value={}):
                    result = action.run(task_vars={"inventory_hostname": host, "corvane_audit_run_dir": self.dir})
                with open(self.path(safe_name(host) + ".error.json"), encoding="utf-8") as f:
                    record = json.load(f)
                self.assertEqual((record["host"], record["stage"]), (host, "failed"))
                self.assertIn(why, record["error"])
                self.assertLessEqual(len(record["error"].encode()), MAX_TEXT)
                self.assertTrue(result["failed"])
                self.assertIn(why, result["msg"])
                for raw in ("\u202e", "\u009b"):
                    self.assertNotIn(raw, result["msg"] + result["path"])


class InterruptionTest(Scratch):
    """SIGINT or SIGTERM to the node's task (a terminal's Ctrl-C, then
    Ansible ending its workers) ends the task at once, as an interruption,
    never as a node error record; the signals that follow do not cut its
    clean-up short, and the handlers are the task's own only while it runs."""

    def test_the_first_signal_ends_the_task_and_the_next_ones_wait_for_its_clean_up(self):
        task = mock.MagicMock()
        task.args = {}
        task.check_mode = False
        task.async_val = 0
        templar = mock.MagicMock()
        templar.template.side_effect = lambda value: value
        for first, then in ((signal.SIGINT, signal.SIGTERM), (signal.SIGTERM, signal.SIGINT),
                            (signal.SIGTERM, signal.SIGTERM)):
            with self.subTest(first=first.name, then=then.name):
                action = node_audit.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, templar, None)
                cleaned = []

                def hang(*args):
                    os.kill(os.getpid(), first)
                    time.sleep(5)
                    self.fail("the signal did not end the task")

                def clean_up():
                    # A second signal during the clean-up changes nothing.
                    os.kill(os.getpid(), then)
                    time.sleep(0.05)
                    cleaned.append(True)

                before = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM)}
                with mock.patch.object(node_audit.ActionModule, "_node", side_effect=hang), \
                        mock.patch.object(node_audit.ActionModule, "_end_clients", side_effect=clean_up), \
                        mock.patch.object(node_audit.ActionModule, "_end_master"), \
                        mock.patch.object(node_command.ActionBase, "run", return_value={}):
                    with self.assertRaises(KeyboardInterrupt):
                        action.run(task_vars={"inventory_hostname": "node1", "corvane_audit_run_dir": self.dir})
                self.assertEqual(cleaned, [True])
                self.assertEqual(os.listdir(self.dir), [], "no record of an interrupted node")
                self.assertEqual({s: signal.getsignal(s) for s in before}, before)

    def test_an_interrupted_audit_opens_no_new_connection_to_the_node(self):
        action = node_audit.ActionModule(mock.MagicMock(), mock.MagicMock(), mock.MagicMock(), None,
                                         mock.MagicMock(), None)
        action._connection.has_option.return_value = False

        def interrupted(*args):
            action._interrupted = True
            raise node_command.Interrupted()

        with mock.patch.object(node_audit.ActionModule, "_run_script", side_effect=interrupted), \
                mock.patch.object(node_audit.ActionModule, "_remove") as remove, \
                mock.patch.object(node_audit.ActionModule, "_end_clients") as ended:
            with self.assertRaises(KeyboardInterrupt):
                action._audit({}, self.dir, "node1", "node1", ("/bin/true", False), "/bin/true", "", [], {}, 10)
        remove.assert_not_called()
        ended.assert_called()


class NodeVariablesTest(Scratch):
    """The node's variables checked against the role's declaration: a value
    refused ends the node as its record, before anything reaches the node."""

    def action(self, args=None):
        task = mock.MagicMock()
        task.args = args or {}
        task.check_mode = False
        task.async_val = 0
        templar = mock.MagicMock()
        templar.template.side_effect = lambda value: value
        connection = mock.MagicMock()
        action = node_audit.ActionModule(task, connection, mock.MagicMock(), None, templar, None)
        return action, connection

    def test_a_refused_value_is_the_nodes_record(self):
        binary = self.path("corvane-audit")
        with open(binary, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n")
        os.chmod(binary, 0o755)
        private = self.path("corvane-report")
        with open(private, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n")
        os.chmod(private, 0o644)
        cases = [
            # (the node's variables, the task's arguments, what the record says)
            ({"corvane_audit_timeout": "soon"}, {}, "corvane_audit_timeout"),
            ({"corvane_audit_timeout": 0}, {}, "corvane_audit_timeout must be from 1 to 86400 seconds, not 0"),
            ({"corvane_audit_timeout": 86401}, {}, "must be from 1 to 86400 seconds, not 86401"),
            ({"corvane_audit_timeout": True}, {}, "corvane_audit_timeout must be a number of seconds"),
            ({"corvane_audit_settings": {"DESIRED_HUGEPAGE": "8"}}, {}, "corvane_audit_settings.DESIRED_HUGEPAGE"),
            ({"corvane_audit_settings": ["DESIRED_HUGEPAGES"]}, {}, "corvane_audit_settings"),
            ({"corvane_audit_binary": self.path("none")}, {}, "corvane_audit_binary (%s): No such file" % self.path("none")),
            ({"corvane_audit_report_binary": private}, {}, "corvane_audit_report_binary (%s) is not executable" % private),
            ({"corvane_audit_node_build": self.path("none.gz")}, {},
             "corvane_audit_node_build (%s): No such file" % self.path("none.gz")),
            ({"corvane_audit_node_build": self.dir}, {}, "corvane_audit_node_build (%s) is not a regular file" % self.dir),
            ({"corvane_audit_group": ""}, {}, "no audit group"),
            ({}, {"timeout": 5, "binary": binary}, "takes no arguments (binary, timeout)"),
        ]
        for variables, args, why in cases:
            with self.subTest(variables=variables, args=args):
                action, connection = self.action(args)
                task_vars = {"inventory_hostname": "node1", "corvane_audit_run_dir": self.dir, "group_names": ["ceph"],
                             "corvane_audit_binary": binary, "corvane_audit_report_binary": binary}
                task_vars.update(variables)
                if "corvane_audit_group" in variables:
                    task_vars["group_names"] = ["el"]
                with mock.patch.object(ActionBase, "run", return_value={}):
                    result = action.run(task_vars=task_vars)
                with open(self.path("node1.error.json"), encoding="utf-8") as f:
                    record = json.load(f)
                self.assertEqual(record["stage"], "failed")
                self.assertIn(why, record["error"])
                self.assertTrue(result["failed"])
                # Nothing was run over the node's connection.
                connection.exec_command.assert_not_called()
                connection.put_file.assert_not_called()
                os.unlink(self.path("node1.error.json"))


    def test_the_options_are_the_nodes_variables_with_the_declared_defaults(self):
        action, _ = self.action()
        templated = []
        action._templar.template.side_effect = lambda value: templated.append(value) or value
        checked, refused = action._options({  # pylint: disable=protected-access
            "corvane_audit_run_dir": self.dir, "corvane_audit_timeout": "45", "unrelated": "{{ not templated }}",
            "corvane_audit_settings": {"REQUIRED_FIREWALL_PORTS": [22, "3300"], "DESIRED_HUGEPAGES": 8}})
        self.assertEqual(refused, [])
        self.assertEqual(checked["corvane_audit_timeout"], 45)
        self.assertEqual(checked["corvane_audit_binary"], "")
        self.assertEqual(checked["corvane_audit_group"], "")
        self.assertEqual(checked["corvane_audit_settings"],
                         {"REQUIRED_FIREWALL_PORTS": "22,3300", "DESIRED_HUGEPAGES": "8", "CEPH_TUNED_PROFILE": None})
        # Only the node's own options are templated.
        self.assertNotIn("{{ not templated }}", templated)
        self.assertEqual(len(templated), 3)


class UploadTest(Scratch):
    """What goes to the node: the compressed file as it is on standard
    input, with the sizes in the script; unpacked through the file transfer
    of a connection that cannot pipeline."""

    def action(self, pipelining):
        task = mock.MagicMock()
        task.args = {}
        connection = mock.MagicMock()
        connection.has_pipelining = pipelining
        action = node_audit.ActionModule(task, connection, mock.MagicMock(), None, mock.MagicMock(), None)
        return action, connection

    def test_the_compressed_node_build_and_the_plain_binary(self):
        executable = b"#!/bin/sh\necho '{\"results\": []}'\n" + b"#" * 4000
        packed = gzip.compress(executable, 9)
        plain = self.write("corvane-audit", executable.decode(), 0o755)
        compressed = self.path("corvane-audit-node.gz")
        with open(compressed, "wb") as f:
            f.write(packed)
        for upload, data, sizes in [((compressed, True), packed, (len(executable), len(packed))),
                                    ((plain, False), executable, (len(executable), None))]:
            with self.subTest(upload=upload):
                action, _ = self.action(pipelining=True)
                with mock.patch.object(node_command, "node_script", return_value="SCRIPT") as script, \
                        mock.patch.object(action, "_exec", return_value=({"rc": 0}, None)) as ran:
                    action._run_script("corvane-audit", upload, "TEMPLATE", ["ceph"], {}, 60, time.time() + 60, {})  # pylint: disable=protected-access
                args, kwargs = script.call_args
                self.assertEqual((args[4], kwargs.get("packed")), sizes)
                self.assertEqual(ran.call_args.kwargs["in_data"], data)

    def test_only_the_file_the_run_checked_is_not_unpacked_again(self):
        executable = b"\x7fELF" + bytes(range(256)) * 16
        compressed = self.path("corvane-audit-node.gz")
        with open(compressed, "wb") as f:
            f.write(gzip.compress(executable, 9))
        identity = node_command.file_identity(compressed)
        changed = identity[:-1] + [identity[-1] + 1]
        for checked, unpacked in [(identity, False), (None, True), (changed, True)]:
            with self.subTest(checked=checked):
                action, _ = self.action(pipelining=True)
                with mock.patch.object(node_command, "unpack", wraps=node_command.unpack) as unpack, \
                        mock.patch.object(node_command, "node_script", return_value="SCRIPT") as script, \
                        mock.patch.object(action, "_exec", return_value=({"rc": 0}, None)):
                    action._run_script("corvane-audit", (compressed, True), "TEMPLATE", ["ceph"], {}, 60,  # pylint: disable=protected-access
                                       time.time() + 60, {"checked": checked})
                self.assertEqual(unpack.called, unpacked)
                self.assertEqual(script.call_args.args[4], len(executable))
                self.assertNotIn("checked", script.call_args.kwargs)

    def test_a_connection_without_pipelining_gets_the_executable_unpacked(self):
        executable = b"\x7fELF" + bytes(range(256)) * 16
        compressed = self.path("corvane-audit-node.gz")
        with open(compressed, "wb") as f:
            f.write(gzip.compress(executable, 9))
        action, connection = self.action(pipelining=False)
        put = []

        def put_file(local, remote):
            with open(local, "rb") as f:
                put.append((f.read(), os.stat(local).st_mode & 0o777, local, remote))
        connection.put_file.side_effect = put_file
        answers = [({"rc": 0, "stdout": "/node/tmp/corvane-audit.x\n", "stderr": ""}, None), ({"rc": 0}, None)]
        with mock.patch.object(action, "_exec", side_effect=answers) as ran:
            got = action._run_script("corvane-audit", (compressed, True), "TEMPLATE", ["ceph"], {}, 60, time.time() + 60, {})  # pylint: disable=protected-access
        self.assertEqual(got[0], {"rc": 0})
        [(data, mode, local, remote)] = put
        self.assertEqual((data, mode, remote), (executable, 0o700, "/node/tmp/corvane-audit.x/corvane-audit"))
        # The controller's unpacked copy is gone, and the node's script
        # expects the executable in the directory.
        self.assertFalse(os.path.exists(os.path.dirname(local)))
        self.assertIn("d=/node/tmp/corvane-audit.x", ran.call_args_list[1].args[0])
        self.assertNotIn("gzip", ran.call_args_list[1].args[0])


class ClientGuardTest(Scratch):
    def guard(self, command, deadline=20.0, max_output=1 << 20, keep=100, stdin=b""):
        verdict = self.path("verdict.json")
        started = time.monotonic()
        ran = subprocess.run([sys.executable, client_guard.__file__, verdict, "%.3f" % (time.time() + deadline),
                              str(max_output), str(keep), "--"] + command, input=stdin, capture_output=True,
                             timeout=60, check=False)
        with open(verdict, encoding="utf-8") as f:
            return ran, json.load(f), time.monotonic() - started

    def test_passes_the_client_on(self):
        ran, verdict, _ = self.guard(["sh", "-c", "cat; echo warn >&2; exit 3"], stdin=b"the executable")
        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (3, b"the executable", b"warn\n"))
        self.assertEqual(verdict, {"stopped": None, "stdout": 14, "stderr": 5, "status": 3, "tail": "warn\n"})

    def test_keeps_the_end_of_standard_error_for_the_reason(self):
        ran, verdict, _ = self.guard(["sh", "-c", "head -c 9000 /dev/zero | tr '\\0' e >&2; echo >&2; echo last words >&2; exit 255"], keep=10)
        self.assertEqual(ran.returncode, 255)
        self.assertEqual(len(verdict["tail"]), client_guard.TAIL)
        self.assertTrue(verdict["tail"].endswith("eee\nlast words\n"), verdict["tail"][-40:])
        self.assertEqual(verdict["status"], 255)

    def test_keeps_the_start_of_standard_error_and_counts_the_rest(self):
        ran, verdict, _ = self.guard(["sh", "-c", "head -c 5000 /dev/zero >&2"], keep=100)
        self.assertEqual((ran.returncode, ran.stderr), (0, b"\0" * 100))
        self.assertEqual(verdict["stderr"], 5000)

    def test_the_nodes_heartbeat_lines_are_neither_passed_on_nor_counted(self):
        beat = client_guard.HEARTBEAT_LINE.decode()
        script = ("printf '%s' >&2; printf 'warn\\n' >&2; printf '%s' >&2; printf 'x%s' >&2; "
                  "printf '%s' >&2; printf 'last' >&2" % (beat, beat, beat, beat.rstrip("\n")))
        ran, verdict, _ = self.guard(["sh", "-c", script], keep=1000)
        # A heartbeat not at a line's start, or without its line feed, is the program's text.
        own = "warn\nx" + beat + beat.rstrip("\n") + "last"
        self.assertEqual((ran.returncode, ran.stderr.decode()), (0, own))
        self.assertEqual((verdict["stderr"], verdict["tail"]), (len(own), own))

    def test_the_heartbeat_filter_takes_pieces_of_any_size(self):
        beat = client_guard.HEARTBEAT_LINE
        cases = [
            # (the stream, what passes)
            (beat * 3, b""),
            (b"a" + beat + beat + b"b\n" + beat + b"c", b"a" + beat + b"b\nc"),
            (beat[:-1], beat[:-1]),
            (b"\n" + beat + b"\n", b"\n\n"),
            (b"x\n" + beat, b"x\n"),
            (beat[:5] + b"\n" + beat, beat[:5] + b"\n"),
        ]
        for stream, want in cases:
            for size in (1, 2, 7, len(stream)):
                with self.subTest(stream=stream, size=size):
                    dropper = client_guard.LineDropper(beat)
                    got = b"".join(dropper.feed(stream[i:i + size]) for i in range(0, len(stream), size))
                    self.assertEqual(got + dropper.flush(), want)

    def test_output_past_the_bound_stops_the_client_at_once(self):
        for stream in ("", ">&2"):
            with self.subTest(stream=stream or "stdout"):
                ran, verdict, took = self.guard(["sh", "-c", "while :; do echo flood; done %s" % stream],
                                                max_output=1 << 20)
                self.assertEqual(ran.returncode, client_guard.STOPPED)
                self.assertEqual(verdict["stopped"], "output")
                self.assertLessEqual(len(ran.stdout), 1 << 20)
                self.assertLess(took, 15)

    def test_the_deadline_ends_the_whole_group(self):
        marker = self.path("child.pid")
        # A client that ignores SIGTERM and leaves a child in its group.
        script = "trap '' TERM; sleep 1000 & echo $! > %s; wait" % marker
        ran, verdict, took = self.guard(["sh", "-c", script], deadline=1.0)
        self.assertEqual(ran.returncode, client_guard.STOPPED)
        self.assertEqual(verdict["stopped"], "deadline")
        self.assertLess(took, 15)
        with open(marker, encoding="utf-8") as f:
            pid = int(f.read())
        self.assertFalse(_alive(pid))

    def test_ends_the_client_when_its_parent_goes(self):
        marker = self.path("client.pid")
        verdict = self.path("verdict.json")
        parent = subprocess.Popen(
            ["sh", "-c", '"$@" & sleep 1; kill -KILL $$', "sh", sys.executable, client_guard.__file__, verdict,
             "%.3f" % (time.time() + 60), "1000", "100", "--", "sh", "-c", "echo $$ > %s; exec sleep 1000" % marker],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parent.wait(timeout=30)
        for _ in range(100):
            if os.path.exists(verdict):
                break
            time.sleep(0.1)
        with open(verdict, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["stopped"], "orphaned")
        with open(marker, encoding="utf-8") as f:
            self.assertFalse(_alive(int(f.read())))


class ClientRunTest(ClientGuardTest):
    """The same rules for a client run in the action's own process (no guard
    process of its own): every case above, through client_guard.run_client."""

    def guard(self, command, deadline=20.0, max_output=1 << 20, keep=100, stdin=b""):
        started = time.monotonic()
        status, out, err, verdict = client_guard.run_client(command, time.time() + deadline, max_output, keep,
                                                            stdin_data=stdin)
        return subprocess.CompletedProcess(command, status, out, err), verdict, time.monotonic() - started

    def test_ends_the_client_when_its_parent_goes(self):
        marker = self.path("client.pid")
        # A process that runs a client and is killed while it waits for it.
        parent = subprocess.Popen(
            [sys.executable, "-c", "import sys, time; sys.path[:0] = sys.argv[1:2]; "
             "from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard; "
             "client_guard.run_client(['sh', '-c', 'echo $$ > %s; exec sleep 1000'], time.time() + 60, 1000, 100)"
             % marker, os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
                 os.path.dirname(client_guard.__file__))))))])
        for _ in range(100):
            if os.path.exists(marker) and os.path.getsize(marker):
                break
            time.sleep(0.1)
        parent.kill()
        parent.wait(timeout=30)
        with open(marker, encoding="utf-8") as f:
            self.assertFalse(_alive(int(f.read())))

    def test_an_exception_in_the_action_ends_the_whole_group(self):
        marker = self.path("child.pid")
        script = "trap '' TERM; sleep 1000 & echo $! > %s; wait" % marker
        previous = signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(node_command.Deadline()))
        try:
            signal.setitimer(signal.ITIMER_REAL, 1.0)
            with self.assertRaises(node_command.Deadline):
                client_guard.run_client(["sh", "-c", script], time.time() + 60, 1 << 20, 100)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        with open(marker, encoding="utf-8") as f:
            self.assertFalse(_alive(int(f.read())))

    def test_a_client_that_is_not_there_cannot_start(self):
        with self.assertRaises(OSError):
            client_guard.run_client([self.path("no-ssh")], time.time() + 10, 1000, 100)

    def test_a_client_that_stops_reading_its_input_is_no_hang(self):
        ran, verdict, took = self.guard(["sh", "-c", "head -c 10; exit 4"], stdin=b"x" * (8 << 20))
        self.assertEqual((ran.returncode, ran.stdout, verdict["stopped"]), (4, b"x" * 10, None))
        self.assertLess(took, 15)


def _alive(pid):
    for _ in range(50):
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            return False
        if state == b"Z":
            return False
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return True


if __name__ == "__main__":
    unittest.main()


class ClientInTheActionTest(Scratch):
    """Which client runs where: the connection's command line runs in the
    action's own process unless a password prompt must be answered, which
    only the connection's own run (through the guard process) can do."""

    class Connection:
        host = "node1"

        def __init__(self, become=None):
            self.become = become
            self.own = []

        def _run(self, cmd, in_data, sudoable=True, checkrc=True):
            self.own.append(cmd)
            return 0, b"the connection's", b""

    def become(self, prompt=False):
        become = mock.MagicMock()
        become.success = "BECOME-SUCCESS-abc"
        become.check_success.side_effect = lambda line: b"BECOME-SUCCESS-abc" in line
        become.expect_prompt.return_value = prompt
        return become

    def client(self, connection, cmd, in_data=None, sudoable=True):
        action = node_audit.ActionModule(mock.MagicMock(), connection, mock.MagicMock(), None, mock.MagicMock(), None)
        direct = {}
        got = action._run_client(connection, "/guard/ssh-1", "sh", time.time() + 30, direct,  # pylint: disable=protected-access
                                 [os.fsencode(a) for a in cmd], in_data, sudoable=sudoable)
        return got, direct

    def test_run_here_with_the_guards_rules(self):
        script = "cat; echo warn >&2; exit 3"
        cases = [
            # (escalation, what the client prints first, what the command gives)
            (None, "", (3, b"doc", b"warn\n")),
            # The escalation's line of success is not the command's output.
            (self.become(), "BECOME-SUCCESS-abc\n", (3, b"doc", b"warn\n")),
            (self.become(), "not the line\n", (3, b"not the line\ndoc", b"warn\n")),
        ]
        for become, first, want in cases:
            with self.subTest(become=become is not None, first=first):
                connection = self.Connection(become)
                got, direct = self.client(connection, ["/guard/ssh-1", "-c", "printf '%s'; " % first + script], b"doc")
                self.assertEqual(got, want)
                self.assertEqual(connection.own, [])
                self.assertEqual(direct["verdict"]["status"], 3)

    def test_a_password_prompt_is_the_connections_to_answer(self):
        cases = [
            # (escalation, sudoable, the command line)
            (self.become(prompt=True), True, ["/guard/ssh-1", "-c", "true"]),
            (None, True, ["sshpass", "-d12", "/guard/ssh-1", "-c", "true"]),
        ]
        for become, sudoable, cmd in cases:
            with self.subTest(cmd=cmd[0]):
                connection = self.Connection(become)
                got, direct = self.client(connection, cmd, sudoable=sudoable)
                self.assertEqual(got, (0, b"the connection's", b""))
                self.assertEqual(connection.own, [[os.fsencode(a) for a in cmd]])
                self.assertEqual(direct, {})
        # Not escalated, a prompt of the escalation's is none of this command's.
        connection = self.Connection(self.become(prompt=True))
        got, _ = self.client(connection, ["/guard/ssh-1", "-c", "echo here"], sudoable=False)
        self.assertEqual((got, connection.own), ((0, b"here\n", b""), []))

    def test_a_client_that_cannot_connect_is_an_unreachable_node(self):
        connection = self.Connection()
        with self.assertRaises(node_command.AnsibleConnectionFailure) as raised:
            self.client(connection, ["/guard/ssh-1", "-c", "echo 'ssh: connect to host node1 port 22: Connection refused' >&2; exit 255"])
        self.assertEqual(str(raised.exception),
                         "Failed to connect to the host via ssh: ssh: connect to host node1 port 22: Connection refused")


class ClientReasonTest(unittest.TestCase):
    def test_the_clients_last_words_say_why_it_gave_up(self):
        mark = node_command.MARK
        cases = [
            # (the guard's verdict, the reason)
            ({"status": 255, "tail": "ssh: connect to host 10.0.0.1 port 22: Connection refused\r\n"},
             "Failed to connect to the host via ssh: ssh: connect to host 10.0.0.1 port 22: Connection refused"),
            ({"status": 255, "tail": "Connection timed out during banner exchange\r\n"
                                     "Connection to 10.0.0.1 port 22 timed out\r\n"},
             "Failed to connect to the host via ssh: Connection timed out during banner exchange; "
             "Connection to 10.0.0.1 port 22 timed out"),
            # The node's script had begun: the connection was lost, not refused.
            ({"status": 255, "tail": "Warning: added\n%sstart\n%sdirectory /tmp/x\n"
                                     "Timeout, server 10.0.0.1 not responding.\r\n" % (mark, mark)},
             "the connection was lost during the node's run: Warning: added; Timeout, server 10.0.0.1 not responding."),
            # Nothing of the client's own: the connection's message stands.
            ({"status": 255, "tail": "%sstart\n" % mark}, None),
            ({"status": 255, "tail": ""}, None),
            # A client that exited otherwise, or no verdict at all.
            ({"status": 1, "tail": "Connection refused\n"}, None),
            ({"status": 255}, None),
            (None, None),
        ]
        for verdict, reason in cases:
            with self.subTest(verdict=verdict):
                self.assertEqual(node_command._client_reason(verdict), reason)  # pylint: disable=protected-access
