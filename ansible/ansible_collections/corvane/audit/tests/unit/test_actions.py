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
