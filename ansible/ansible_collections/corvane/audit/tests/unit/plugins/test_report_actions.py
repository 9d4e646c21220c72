# The controller's actions of a run: the run directory after the waiver
# check, and the fleet report's command line (the waivers, the history, the
# run's list of hosts), with a stand-in corvane-report that writes down its
# arguments.

from __future__ import annotations

import gzip
import json
import os
import shutil
import unittest
from unittest import mock

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.action import fleet_report, run_dir
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import file_identity

STAND_IN = """#!/bin/sh
printf '%s\\n' "$@" >> "$0.args"
echo '--' >> "$0.args"
for a; do [ "$next" = 1 ] && grep -q bad "$a" && { echo "Error: $a: line 1 (byte 1): bad" >&2; exit 2; }; next=; [ "$a" = --waivers ] && next=1; done
echo 'the fleet view'
exit 0
"""


class ReportScratch(Scratch):
    def setUp(self):
        super().setUp()
        self.report = self.write("corvane-report", STAND_IN, 0o755)
        self.waivers = self.write("waivers.yaml", "- check: hba-firmware\n")

    def calls(self):
        """Each run of the stand-in: its arguments."""
        try:
            with open(self.report + ".args", encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [c.strip("\n").split("\n") for c in text.split("--\n") if c.strip("\n")]

    def run_action(self, module, args, check_mode=False):
        task = mock.MagicMock()
        task.args = args
        task.check_mode = check_mode
        task.async_val = 0
        action = module.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, mock.MagicMock(), None)
        with mock.patch.object(module.ActionBase, "run", return_value={}):
            return action.run(task_vars={})

    def run_dir_checked(self, args, why, check_mode=False):
        """run_dir with args, a new run below args["results_dir"]: with why,
        failed with that reason before making anything; else the result."""
        shutil.rmtree(args["results_dir"], ignore_errors=True)
        result = self.run_action(run_dir, args, check_mode)
        if why:
            self.assertTrue(result.get("failed"))
            self.assertIn(why, result["msg"])
            self.assertFalse(os.path.exists(args["results_dir"]))
        else:
            self.assertFalse(result.get("failed"), result)
        return result


class RunDirTest(ReportScratch):
    def test_the_waivers_are_checked_before_the_directory_is_made(self):
        results = self.path("results")
        bad = self.write("bad.yaml", "bad\n")
        cases = [
            # (waivers, the message of a failure or None, check mode)
            (None, None, False),
            (self.waivers, None, False),
            (self.waivers, None, True),
            (bad, "corvane_audit_waivers: Error: %s: line 1 (byte 1): bad" % bad, False),
            (self.path("none.yaml"), "corvane_audit_waivers (%s): No such file" % self.path("none.yaml"), True),
        ]
        for waivers, why, check_mode in cases:
            with self.subTest(waivers=waivers, check_mode=check_mode):
                args = {"results_dir": results, "report_binary": self.report}
                if waivers:
                    args["waivers"] = waivers
                result = self.run_dir_checked(args, why, check_mode)
                if not why:
                    made = result["ansible_facts"]["corvane_audit_run_dir"]
                    self.assertEqual(os.path.isdir(made), not check_mode)


class NodeVariablesCheckTest(ReportScratch):
    class Raising(dict):
        def __getitem__(self, name):
            raise ValueError("recursive loop detected in template string: {{ x }}")

    def test_every_refused_node_is_named_and_nothing_is_made(self):
        hostvars = {
            "good": {"corvane_audit_timeout": 60, "corvane_audit_settings": {"REQUIRED_FIREWALL_PORTS": [22, 3300]},
                     "unrelated": "{{ broken"},
            "typo": {"corvane_audit_settings": {"DESIRED_HUGEPAGE": "8"}},
            "node\u202e\x1b": {"corvane_audit_timeout": "soon"},
            "loop": self.Raising(corvane_audit_group="ceph"),
        }
        cases = [
            # (hosts, what the message holds, what it does not)
            (["good"], None, None),
            (["good", "typo"], ["1 node are", '"typo": ', "corvane_audit_settings.DESIRED_HUGEPAGE"], '"good"'),
            (["typo", "node\u202e\x1b", "loop"],
             ["3 nodes are", '"node\\u202e\\u001b": ', "corvane_audit_timeout", '"loop": its variables cannot be templated'],
             "\u202e"),
        ]
        for hosts, want, never in cases:
            with self.subTest(hosts=hosts):
                why = run_dir.node_variables_problem(hostvars, hosts)
                if want is None:
                    self.assertIsNone(why)
                    continue
                for text in want:
                    self.assertIn(text, why)
                self.assertNotIn(never, why)

    def test_many_refused_nodes_are_counted_past_the_first(self):
        hostvars = {"n%d" % i: {"corvane_audit_timeout": "soon"} for i in range(run_dir.SHOWN_NODES + 5)}
        why = run_dir.node_variables_problem(hostvars, sorted(hostvars))
        self.assertIn("the variables of %d nodes are refused" % (run_dir.SHOWN_NODES + 5), why)
        self.assertTrue(why.endswith("| and 5 more"), why[-40:])
        self.assertEqual(why.count("corvane_audit_timeout"), run_dir.SHOWN_NODES)

    def test_a_refused_node_stops_the_run_before_its_directory(self):
        results = self.path("results")
        task = mock.MagicMock()
        task.args = {"results_dir": results, "report_binary": self.report, "hosts": "all"}
        task.check_mode = False
        action = run_dir.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, mock.MagicMock(), None)
        with mock.patch.object(run_dir.ActionBase, "run", return_value={}):
            result = action.run(task_vars={"groups": {"all": ["n1", "n2"], "ungrouped": ["n1", "n2"]},
                                           "hostvars": {"n1": {}, "n2": {"corvane_audit_timeout": "soon"}}})
        self.assertTrue(result.get("failed"))
        self.assertIn('"n2": ', result["msg"])
        self.assertNotIn('"n1"', result["msg"])
        self.assertFalse(os.path.exists(results))


class NodeBuildCheckTest(ReportScratch):
    def test_the_fleets_node_build_is_unpacked_once_before_the_directory_is_made(self):
        results = self.path("results")
        packed = gzip.compress(b"\x7fELF" + bytes(range(256)) * 64, 9)
        whole = self.path("node.gz")
        with open(whole, "wb") as f:
            f.write(packed)
        cut = self.path("cut.gz")
        with open(cut, "wb") as f:
            f.write(packed[:-8])
        os.symlink(whole, self.path("link.gz"))
        cases = [
            # (node_build, the message of a failure or None)
            (whole, None),
            (cut, "corvane_audit_node_build (%s) cannot be sent: it is no whole gzip stream" % cut),
            (self.path("link.gz"), "corvane_audit_node_build (%s) is a symbolic link" % self.path("link.gz")),
            (self.path("none.gz"), "corvane_audit_node_build (%s)" % self.path("none.gz")),
        ]
        for node_build, why in cases:
            with self.subTest(node_build=node_build):
                result = self.run_dir_checked({"results_dir": results, "report_binary": self.report,
                                               "node_build": node_build}, why)
                if not why:
                    # What the nodes' actions compare their file with.
                    self.assertEqual(result["ansible_facts"]["__corvane_audit_node_build_checked"],
                                     file_identity(whole))


class RunMarkerTest(ReportScratch):
    def test_a_new_run_directory_is_marked_as_not_ended_with_its_hosts(self):
        task = mock.MagicMock()
        task.args = {"results_dir": self.path("results"), "report_binary": self.report, "hosts": "stor",
                     "limit": "!sub/dir"}
        task.check_mode = False
        action = run_dir.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, mock.MagicMock(), None)
        groups = {"all": ["node1", "sub/dir", "other"], "ungrouped": ["other"], "stor": ["node1", "sub/dir"]}
        with mock.patch.object(run_dir.ActionBase, "run", return_value={}):
            result = action.run(task_vars={"groups": groups})
        self.assertFalse(result.get("failed"), result)
        made = result["ansible_facts"]["corvane_audit_run_dir"]
        with open(os.path.join(made, ".incomplete"), encoding="utf-8") as f:
            marker = json.load(f)
        self.assertEqual(marker["hosts"], ["node1"])
        # The run's start, as the directory's name gives it.
        self.assertEqual(marker["started"].replace("-", "").replace(":", ""), os.path.basename(made))
        with open(os.path.join(made, ".retry-hosts"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "localhost\nnode1\n")


class FleetReportTest(ReportScratch):
    def setUp(self):
        super().setUp()
        self.results = self.path("results")
        for name in ("20250101T000000Z", "20250102T000000Z", "20250103T000000Z", "20990101T000000Z"):
            os.makedirs(os.path.join(self.results, name))
        self.run_dir = os.path.join(self.results, "20250103T000000Z")

    def test_the_command_line(self):
        history = ["--history=" + os.path.join(self.results, n) for n in ("20250101T000000Z", "20250102T000000Z")]
        expect = "--expect-hosts=" + os.path.join(self.run_dir, ".expected-hosts")
        cases = [
            ({}, ["--keep-going", "--fail-on", "never"] + history + [self.run_dir]),
            ({"waivers": self.waivers, "fail_on": "fail", "history_runs": "1", "expect_hosts": ["node1", "sub/dir"]},
             ["--keep-going", "--fail-on", "fail", "--waivers", self.waivers, history[1], expect, self.run_dir]),
            ({"history_runs": 0, "expect_hosts": []}, ["--keep-going", "--fail-on", "never", self.run_dir]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                if os.path.exists(self.report + ".args"):
                    os.unlink(self.report + ".args")
                result = self.run_action(fleet_report, dict({"report_binary": self.report, "run_dir": self.run_dir},
                                                            **args))
                self.assertFalse(result.get("failed"), result)
                self.assertEqual((result["status"], result["stdout_lines"]), (0, ["the fleet view"]))
                self.assertEqual(self.calls(), [want])
        with open(os.path.join(self.run_dir, ".expected-hosts"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "node1\nsub%2Fdir\n")

    def test_the_report_beside_the_binary_when_none_is_named(self):
        binary = self.path("corvane-audit")
        result = self.run_action(fleet_report, {"binary": binary, "report_binary": "", "run_dir": self.run_dir,
                                                "history_runs": 0})
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(result["cmd"][0], self.report)

    def test_the_marker_goes_for_a_report_that_is_made_and_the_hosts_not_audited_are_listed(self):
        # The stand-in notes whether the marker was there while it ran, and
        # exits with the status the case gives.
        marker = os.path.join(self.run_dir, ".incomplete")
        seen = self.path("saw-marker")
        cases = [(0, False), (1, False), (2, True), (127, True)]
        for status, kept in cases:
            with self.subTest(status=status):
                report = self.write("report-%d" % status, "#!/bin/sh\n[ -e '%s' ] && : > '%s'\nexit %d\n"
                                    % (marker, seen, status), 0o755)
                for name in os.listdir(self.run_dir):
                    os.unlink(os.path.join(self.run_dir, name))
                for name, text in ((".incomplete", '{"started": "2025-01-03T00:00:00Z", "hosts": []}\n'),
                                   ("ok.json", "{}"), ("down.error.json", "{}"), ("both.json", "{}"),
                                   ("both.error.json", "{}")):
                    self.write(os.path.join(self.run_dir, name), text)
                result = self.run_action(fleet_report, {"report_binary": report, "run_dir": self.run_dir,
                                                        "history_runs": 0,
                                                        "expect_hosts": ["ok", "down", "both", "never", "localhost"]})
                self.assertEqual(bool(result.get("failed")), status > 1, result)
                self.assertFalse(os.path.exists(seen), "the report read the marker")
                self.assertEqual(os.path.exists(marker), kept)
                if kept:
                    with open(marker, encoding="utf-8") as f:
                        self.assertEqual(f.read(), '{"started": "2025-01-03T00:00:00Z", "hosts": []}\n')
                with open(os.path.join(self.run_dir, ".retry-hosts"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "localhost\ndown\nboth\nnever\n")
                self.assertEqual([n for n in os.listdir(self.run_dir) if n.startswith(".corvane-store.")], [])

    def test_refused_arguments(self):
        for args, why in [({"fail_on": "FAIL"}, "corvane_audit_fail_on"), ({"history_runs": "many"}, "history_runs"),
                          ({"run_dir": None}, "run_dir must be the run directory"),
                          ({"run_dir": self.path("none")}, "run_dir must be the run directory")]:
            with self.subTest(args=args):
                result = self.run_action(fleet_report, dict({"report_binary": self.report, "run_dir": self.run_dir},
                                                            **args))
                self.assertTrue(result.get("failed"))
                self.assertIn(why, result["msg"])
                self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
