# The remediation's selection step on the controller: the settings it
# refuses before anything is made, and what it makes and selects over a
# small audit run read by the build's corvane-report (CORVANE_REPORT_BIN).

from __future__ import annotations

import json
import os
import shutil
import unittest
from unittest import mock

from ansible.plugins.action import ActionBase
from scratch import Scratch

from ansible_collections.corvane.audit.plugins.action import fix_run

REPORT = os.environ.get("CORVANE_REPORT_BIN", "")
TIME = "2026-12-17T10:00:00Z"


def document(results):
    return json.dumps({"timestamp": TIME, "results": [
        {"check_id": c, "status": s, "output": "o", "suggestion": "", "timestamp": TIME, "origin_host": "n"}
        for c, s in results]}) + "\n"


@unittest.skipUnless(REPORT and os.access(REPORT, os.X_OK), "CORVANE_REPORT_BIN names no corvane-report")
class SelectStepTest(Scratch):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("bin"))
        shutil.copy(REPORT, self.path("bin", "corvane-report"))
        self.audit = self.script("bin/corvane-audit", "echo 'corvane-audit 2.2.0'")
        self.fix = self.script("bin/corvane-fix", "exit 0")
        self.run_dir = self.path("results", "20261217T100000Z")
        os.makedirs(self.run_dir)
        self.write("results/20261217T100000Z/node1.json", document([("write_cache_check", "FAIL")]))
        self.write("results/20261217T100000Z/node2.json", document([("write_cache_check", "PASS")]))

    def select(self, variables, check_mode=False):
        task = mock.MagicMock()
        task.args = {"step": "select", "hosts": ["node1", "node2"]}
        task.check_mode = check_mode
        task.async_val = 0
        templar = mock.MagicMock()
        templar.template.side_effect = lambda value: value
        action = fix_run.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, templar, None)
        given = {"corvane_audit_binary": self.audit, "corvane_audit_fix_binary": self.fix,
                 "corvane_audit_fix_results_dir": self.path("remediations")}
        given.update(variables)
        with mock.patch.object(ActionBase, "run", return_value={}):
            return action.run(task_vars={k: v for k, v in given.items() if v is not None})

    def made(self):
        return sorted(os.listdir(self.path("remediations"))) if os.path.isdir(self.path("remediations")) else []

    def test_settings_that_name_nothing_or_too_much_are_refused_before_anything_is_made(self):
        run, checks = self.run_dir, ["write_cache_check"]
        undo = self.path("remediations-old", "20261217T110000Z")
        os.makedirs(undo)
        cases = [
            # (variables, check mode, what the refusal says)
            ({"corvane_audit_fix_checks": checks}, False, "nothing is fixed unless it is named"),
            ({"corvane_audit_fix_run": run}, False, "nothing is fixed unless it is named"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": ["write-cache"]}, False, "write-cache"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks, "corvane_audit_fix_undo": undo}, False,
             "takes no corvane_audit_fix_run"),
            ({"corvane_audit_fix_undo": undo}, True, "under --check nothing is undone"),
            ({"corvane_audit_fix_undo": undo}, False, "has no record of a remediation"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks, "corvane_audit_fix_serial": "0"}, False,
             "corvane_audit_fix_serial"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks,
              "corvane_audit_fix_health_timeout": 3601}, False, "3601"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks,
              "corvane_audit_fix_allowed_health": ["HEALTH_ERR"]}, False, "HEALTH_ERR"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks,
              "corvane_audit_fix_record_dir": "var/fix"}, False, "absolute path"),
            ({"corvane_audit_fix_run": run, "corvane_audit_fix_checks": checks,
              "corvane_audit_fix_binary": self.path("bin", "none")}, False, "corvane_audit_fix_binary"),
            ({"corvane_audit_fix_run": self.path("results", "none"), "corvane_audit_fix_checks": checks}, False,
             "must be a run directory"),
        ]
        for variables, check_mode, why in cases:
            with self.subTest(variables=variables, check_mode=check_mode):
                result = self.select(variables, check_mode)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(why, result["msg"])
                self.assertEqual(self.made(), [])

    def test_a_dry_run_and_a_rollout_make_their_run_directories(self):
        for apply, check_mode, mode in [(False, False, "plan"), (True, True, "plan"), (True, False, "apply")]:
            with self.subTest(apply=apply, check_mode=check_mode):
                result = self.select({"corvane_audit_fix_run": self.run_dir,
                                      "corvane_audit_fix_checks": ["write_cache_check", "swap-off"],
                                      "corvane_audit_fix_apply": apply}, check_mode)
                self.assertFalse(result.get("failed"), result)
                fix = result["ansible_facts"]["__corvane_fix"]
                self.assertEqual((fix["mode"], fix["targets"]), (mode, {"node1": ["write_cache_check"]}))
                with open(os.path.join(fix["dir"], ".remediation.json"), encoding="utf-8") as f:
                    own = json.load(f)
                self.assertEqual((own["mode"], own["fix_run"]), (mode, os.path.realpath(self.run_dir)))
                # Only a rollout audits again: its run beside the audit run's, with the audit's version.
                runs = sorted(os.listdir(self.path("results")))
                if mode == "apply":
                    self.assertEqual(os.path.dirname(fix["reaudit_dir"]), os.path.realpath(self.path("results")))
                    self.assertEqual(os.listdir(fix["reaudit_dir"]), [".audit-version.json"])
                    self.assertEqual(len(runs), 2)
                else:
                    self.assertEqual((fix["reaudit_dir"], runs), ("", ["20261217T100000Z"]))
                shutil.rmtree(self.path("remediations"))


if __name__ == "__main__":
    unittest.main()
