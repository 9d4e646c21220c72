# The controller-side behaviour of the collection's actions: every failure of
# the node's action is its record, and the guard of an SSH client (its
# process group, its deadline, its output bound).

from __future__ import annotations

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
from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard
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
        self.assertEqual(verdict, {"stopped": None, "stdout": 14, "stderr": 5})

    def test_keeps_the_start_of_standard_error_and_counts_the_rest(self):
        ran, verdict, _ = self.guard(["sh", "-c", "head -c 5000 /dev/zero >&2"], keep=100)
        self.assertEqual((ran.returncode, ran.stderr), (0, b"\0" * 100))
        self.assertEqual(verdict["stderr"], 5000)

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
