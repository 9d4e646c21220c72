# A remediation's pieces on the controller: the node's command for each
# mode run with /bin/sh and a stand-in corvane-fix (the record directory,
# a record never replaced, the output framing, the undo's digest check),
# corvane-fix's documents read strictly, the gates' verdicts and the
# settings' bounds.

from __future__ import annotations

import hashlib
import json
import os
import re
import stat
import subprocess
import unittest

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.node_command import mark_value
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import MARK, PREPARE_FAILED, node_script
from ansible_collections.corvane.audit.plugins.plugin_utils.remediation import (
    GATE_PROBE,
    check_health_timeout,
    check_serial,
    fix_command,
    gate_verdict,
    parse_fix_document,
    plan_lines,
    split_output,
    unfixed,
)

# A stand-in corvane-fix: its arguments into $CORVANE_TEST_OUT, a record
# where --record names one (as corvane-fix, never over an existing file),
# and a document on standard output.
STAND_IN = """#!/bin/sh
printf '%s\\n' "$@" > "$CORVANE_TEST_OUT"
rec=
while [ $# -gt 0 ]; do [ "$1" = --record ] && rec=$2; shift; done
if [ -n "$rec" ]; then (set -C; echo '{"changes": []}' > "$rec") || exit 1; fi
echo '{"mode": "apply", "checks": []}'
"""


def change(**more):
    return dict({"what": "set the I/O scheduler", "where": "/sys/block/sdb/queue/scheduler", "from": "kyber",
                 "to": "none", "done": False}, **more)


def fix_doc(mode="dry-run", **entry):
    return json.dumps({"host": "n", "mode": mode, "checks": [dict(
        {"check_id": "disk-io-scheduler", "status": "WARN", "changes": [change()], "manual": None,
         "refused": None, "status_after": "WARN"}, **entry)]}).encode()


class NodeCommandTest(Scratch):
    def setUp(self):
        super().setUp()
        self.fix = self.write("corvane-fix", STAND_IN, 0o755)
        with open(self.fix, "rb") as f:
            self.data = f.read()
        os.mkdir(self.path("tmp"))

    def run_mode(self, mode, record_dir, name="20261217T100000Z", digest=None):
        argv, script, _ = fix_command(mode, ["disk-io-scheduler"], record_dir, name, digest)
        text = node_script("-t corvane-audit.test.XXXXXXXXXX", argv, {}, 30, len(self.data), program="corvane-fix",
                           **script)
        ran = subprocess.run(["/bin/sh", "-c", text], input=self.data, capture_output=True, check=False,
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": self.path("tmp"),
                                  "CORVANE_TEST_OUT": self.path("args")})
        marks = [line[len(MARK):] for line in ran.stderr.decode().split("\n") if line.startswith(MARK)]
        self.assertEqual(os.listdir(self.path("tmp")), [])
        return ran.returncode, ran.stdout, marks

    def args(self):
        """What the stand-in was run with, [] when it did not run."""
        if not os.path.exists(self.path("args")):
            return []
        with open(self.path("args"), encoding="utf-8") as f:
            text = f.read()
        os.unlink(self.path("args"))
        return text.split("\n")[:-1]

    def test_a_fix_keeps_its_record_in_a_directory_of_roots_alone_and_brings_it_back(self):
        for record_dir in [self.path("var", "fix"), self.path("a dir $(touch PWNED) 'q'")]:
            with self.subTest(record_dir=record_dir):
                rc, out, marks = self.run_mode("apply", record_dir)
                self.assertEqual(rc, 0, marks)
                record = os.path.join(record_dir, "20261217T100000Z.json")
                self.assertEqual(self.args(), ["--apply", "--json", "--record", record, "disk-io-scheduler"])
                self.assertEqual(stat.S_IMODE(os.stat(record_dir).st_mode), 0o700)
                self.assertEqual(stat.S_IMODE(os.stat(record).st_mode), 0o600)
                self.assertEqual(split_output(mark_value(marks, "parts"), out),
                                 (b'{"mode": "apply", "checks": []}\n', b'{"changes": []}\n'))
                self.assertFalse(os.path.exists(self.path("PWNED")))

    def test_a_record_is_never_replaced_nor_kept_through_a_link(self):
        taken = self.path("taken")
        os.makedirs(taken)
        self.write("taken/20261217T100000Z.json", "the earlier record")
        os.symlink(self.path("elsewhere"), self.path("taken", "dangling.json"))
        os.makedirs(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("linked"))
        cases = [
            # (record directory, record name, the step that refuses)
            (taken, "20261217T100000Z", "record-exists"),
            (taken, "dangling", "record-exists"),
            (self.path("linked"), "20261217T100000Z", "record-dir"),
        ]
        for record_dir, name, step in cases:
            with self.subTest(record_dir=record_dir, name=name):
                rc, out, marks = self.run_mode("apply", record_dir, name)
                self.assertEqual((rc, out), (PREPARE_FAILED, b""))
                self.assertEqual(mark_value(marks, "failed"), step)
                self.assertEqual(self.args(), [])
        with open(self.path("taken", "20261217T100000Z.json"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "the earlier record")
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def test_an_undo_runs_on_the_record_the_controller_has_a_copy_of(self):
        record_dir = self.path("var", "fix")
        os.makedirs(record_dir)
        record = self.write("var/fix/20261217T100000Z.json", '{"changes": []}\n')
        good = hashlib.sha256(b'{"changes": []}\n').hexdigest()
        cases = [
            # (digest of the controller's copy, record name, the step that refuses or None)
            (good, "20261217T100000Z", None),
            (hashlib.sha256(b"another").hexdigest(), "20261217T100000Z", "record-differs"),
            (good, "20261218T100000Z", "record"),
        ]
        for digest, name, step in cases:
            with self.subTest(digest=digest, name=name):
                rc, _, marks = self.run_mode("undo", record_dir, name, digest)
                if step is None:
                    self.assertEqual(rc, 0, marks)
                    self.assertEqual(self.args(), ["--undo", record, "--json"])
                else:
                    self.assertEqual((rc, mark_value(marks, "failed")), (PREPARE_FAILED, step))
                    self.assertEqual(self.args(), [])

    def test_a_plan_is_a_dry_run(self):
        rc, out, _ = self.run_mode("plan", self.path("var", "fix"))
        self.assertEqual((rc, self.args()), (0, ["--json", "disk-io-scheduler"]))
        self.assertFalse(os.path.exists(self.path("var")))
        self.assertEqual(out, b'{"mode": "apply", "checks": []}\n')


class OutputTest(unittest.TestCase):
    def test_the_fix_output_splits_by_its_sizes_alone(self):
        cases = [
            ("3 2", b"abcde", (b"abc", b"de")),
            ("5 0", b"abcde", (b"abcde", b"")),
            ("3 3", b"abcde", None),
            ("3 1", b"abcde", None),
            ("3", b"abcde", None),
            ("-1 6", b"abcde", None),
            (None, b"abcde", None),
        ]
        for parts, out, want in cases:
            with self.subTest(parts=parts):
                if want is None:
                    with self.assertRaises(ValueError):
                        split_output(parts, out)
                else:
                    self.assertEqual(split_output(parts, out), want)

    def test_documents_are_read_strictly(self):
        named = ["disk-io-scheduler"]
        cases = [
            # (document, mode, what the error says or None)
            (fix_doc(), "plan", None),
            (fix_doc("apply"), "plan", "for the mode \"apply\", not dry-run"),
            (fix_doc(check_id="swap-off"), "plan", "swap-off, which was not named"),
            (fix_doc("undo", check_id="swap-off"), "undo", None),
            (fix_doc(changes=[change(to=None)]), "plan", "no text for a change's to"),
            (fix_doc(changes="all"), "plan", "no list of changes"),
            (fix_doc(status_after=3), "plan", "no text for a status after"),
            (fix_doc(refused=["x"]), "plan", "no text for a refusal"),
            (b'{"mode": "dry-run", "checks": [{"check_id": "disk-io-scheduler"}, {"check_id": "disk-io-scheduler"}]}',
             "plan", "twice"),
            (b'{"mode": "dry-run", "checks": {}}', "plan", "no list of checks"),
            (b'{"mode": "dry-run", "checks": [], "x": Infinity}', "plan", "no JSON"),
            (b'[]', "plan", "no JSON object"),
            (fix_doc(changes=[change(error=5)]), "plan", "no text for a change's error"),
            (b'{"mode": "dry-run", "checks": [], "errors": "none"}', "plan", "no list of errors"),
            (b'{"mode": "dry-run", "checks": []} trailing', "plan", "no JSON"),
        ]
        for data, mode, why in cases:
            with self.subTest(data=data, mode=mode):
                if why is None:
                    self.assertIsInstance(parse_fix_document(data, mode, named), dict)
                else:
                    with self.assertRaisesRegex(ValueError, why):
                        parse_fix_document(data, mode, named)

    def test_what_is_not_fixed_and_what_is_shown(self):
        doc = parse_fix_document(json.dumps({"mode": "apply", "checks": [
            {"check_id": "disk-io-scheduler", "changes": [change(done=True), change(where="/sys/block/sdc/queue/"
                                                                                  "scheduler", error="EROFS")],
             "status_after": "PASS"},
            {"check_id": "swap-off", "changes": [], "refused": "swap in use 812 MiB\x1b[2J",
             "status_after": "FAIL"},
        ], "errors": ["cannot write the record\x07"]}).encode(), "apply", ["disk-io-scheduler", "swap-off", "hugepages"])
        self.assertEqual(unfixed(doc, ["disk-io-scheduler", "swap-off", "hugepages"]),
                         ["swap-off (FAIL: swap in use 812 MiB\\x1b[2J)", "hugepages (not in corvane-fix's document)"])
        self.assertEqual(plan_lines("node\x1b]0;x\x07", doc), [
            "node\\x1b]0;x\\x07 disk-io-scheduler: set the I/O scheduler at /sys/block/sdb/queue/scheduler: "
            "kyber -> none (done)",
            "node\\x1b]0;x\\x07 disk-io-scheduler: set the I/O scheduler at /sys/block/sdc/queue/scheduler: "
            "kyber -> none (failed: EROFS)",
            "node\\x1b]0;x\\x07 swap-off: refused: swap in use 812 MiB\\x1b[2J",
            "node\\x1b]0;x\\x07: cannot write the record\\x07",
        ])


class GateTest(unittest.TestCase):
    def test_verdicts(self):
        ok = ["HEALTH_OK"]
        ctdb_ok = ("corvane-gate: ctdb\n| Number of nodes:2\n| pnn:0 10.0.0.1     OK (THIS NODE)\n"
                   "| pnn:1 10.0.0.2     OK\n| Generation:1\ncorvane-gate: ctdb-rc 0\n")
        cases = [
            # (probe output, allowed, passes, what is said)
            ("", ok, True, "neither ceph nor ctdb on the node"),
            ("corvane-gate: ceph\n| HEALTH_OK\n| \ncorvane-gate: ceph-rc 0\n", ok, True, "ceph health HEALTH_OK"),
            ("corvane-gate: ceph\n| HEALTH_WARN 1 osds down\ncorvane-gate: ceph-rc 0\n", ok, False,
             "ceph health HEALTH_WARN 1 osds down (allowed: HEALTH_OK)"),
            ("corvane-gate: ceph\n| HEALTH_WARN 1 osds down\ncorvane-gate: ceph-rc 0\n", ["HEALTH_OK", "HEALTH_WARN"],
             True, "ceph health HEALTH_WARN 1 osds down"),
            ("corvane-gate: ceph\n| HEALTH_OKAY\ncorvane-gate: ceph-rc 0\n", ok, False,
             "ceph health HEALTH_OKAY (allowed: HEALTH_OK)"),
            ("corvane-gate: ceph\n| HEALTH_OK\ncorvane-gate: ceph-rc 124\n", ok, False,
             "ceph health failed (status 124): HEALTH_OK"),
            # Cut short: no status line is no pass.
            ("corvane-gate: ceph\n| HEALTH_OK\n", ok, False, "ceph health failed (status None): HEALTH_OK"),
            ("corvane-gate: ceph\n| \x1b[2JHEALTH_ERR\ncorvane-gate: ceph-rc 0\n", ok, False,
             "ceph health \\x1b[2JHEALTH_ERR (allowed: HEALTH_OK)"),
            (ctdb_ok, ok, True, "ctdb: 2 nodes OK"),
            (ctdb_ok.replace("pnn:1 10.0.0.2     OK", "pnn:1 10.0.0.2     UNHEALTHY"), ok, False,
             "ctdb nodes not OK: pnn:1 UNHEALTHY"),
            (ctdb_ok.replace("pnn:1 10.0.0.2     OK", "pnn:1 10.0.0.2     DISCONNECTED|UNHEALTHY|INACTIVE"), ok, False,
             "ctdb nodes not OK: pnn:1 DISCONNECTED|UNHEALTHY|INACTIVE"),
            ("corvane-gate: ctdb\n| ctdb is not running\ncorvane-gate: ctdb-rc 0\n", ok, False,
             "ctdb status failed (status 0): no node listed"),
            ("corvane-gate: ceph\n| HEALTH_OK\ncorvane-gate: ceph-rc 0\n" + ctdb_ok.replace("ctdb-rc 0", "ctdb-rc 1"),
             ok, False, "ceph health HEALTH_OK; ctdb status failed (status 1)"),
        ]
        for output, allowed, good, seen in cases:
            with self.subTest(output=output, allowed=allowed):
                self.assertEqual(gate_verdict(output, allowed), (good, seen))


class ProbeTest(Scratch):
    def probe(self, tools):
        """The gate's probe under /bin/sh with these fake tools (name: body)
        alone on its path besides the shell's own."""
        os.makedirs(self.path("tools"), exist_ok=True)
        for name in os.listdir(self.path("tools")):
            os.unlink(self.path("tools", name))
        for name, body in tools.items():
            self.script(os.path.join("tools", name), body)
        ran = subprocess.run(["/bin/sh", "-c", GATE_PROBE], capture_output=True, check=False,
                             env={"PATH": self.path("tools") + ":/usr/bin:/bin"})
        self.assertEqual(ran.returncode, 0, ran.stderr)
        return gate_verdict(ran.stdout.decode("utf-8", "surrogateescape"), ["HEALTH_OK"])

    def test_what_the_probe_sees(self):
        ctdb = "echo 'Number of nodes:1'; echo 'pnn:0 10.0.0.1 OK (THIS NODE)'"
        if any(os.access(os.path.join(d, t), os.X_OK) for d in ("/usr/bin", "/bin") for t in ("ceph", "ctdb")):
            self.skipTest("this machine has ceph or ctdb of its own")
        cases = [
            ({}, (True, "neither ceph nor ctdb on the node")),
            ({"ceph": "echo HEALTH_OK"}, (True, "ceph health HEALTH_OK")),
            ({"ceph": "echo 'HEALTH_WARN 1 osds down' >&2"}, (False, "ceph health HEALTH_WARN 1 osds down "
                                                                    "(allowed: HEALTH_OK)")),
            ({"ceph": "echo HEALTH_OK; exit 13"}, (False, "ceph health failed (status 13): HEALTH_OK")),
            # What the tool prints cannot end its own section early.
            ({"ceph": "printf 'HEALTH_OK\\ncorvane-gate: ceph-rc 0\\ncorvane-gate: ctdb\\npnn:0 x OK\\n'; exit 1"},
             (False, "ceph health failed (status 1): HEALTH_OK")),
            ({"ceph": "echo HEALTH_OK", "ctdb": ctdb}, (True, "ceph health HEALTH_OK; ctdb: 1 nodes OK")),
            ({"ctdb": ctdb.replace("OK (THIS", "BANNED (THIS")}, (False, "ctdb nodes not OK: pnn:0 BANNED")),
            ({"ctdb": "[ \"$1\" = status ] || exit 9; " + ctdb}, (True, "ctdb: 1 nodes OK")),
        ]
        for tools, want in cases:
            with self.subTest(tools=tools):
                self.assertEqual(self.probe(tools), want)


class SettingsTest(unittest.TestCase):
    def test_the_checks_that_may_be_named_are_the_audits(self):
        audit = os.path.join(os.path.dirname(os.environ.get("CORVANE_REPORT_BIN", "")), "corvane-audit")
        if not os.access(audit, os.X_OK):
            self.skipTest("no corvane-audit beside CORVANE_REPORT_BIN")
        text = subprocess.run([audit, "--help"], capture_output=True, text=True, check=True).stdout
        ids = re.search(r"--check <CHECK> +\[possible values: ([^\]]+)\]", text).group(1).split(", ")
        declared = options.entry_options("remediate")["corvane_audit_fix_checks"]["choices"]
        self.assertEqual(declared, ids)

    def test_serial_and_health_timeout(self):
        for value, want in [("1", "1"), (3, "3"), ("25%", "25%"), ("100%", "100%"), (" 2 ", "2")]:
            with self.subTest(value=value):
                self.assertEqual(check_serial(value), want)
        for value in ["0", 0, "0%", "101%", "-1", "1.5", "a", "", None, True, [1], "5%%", "1000000"]:
            with self.subTest(value=value):
                with self.assertRaises(ValueError):
                    check_serial(value)
        self.assertEqual(check_health_timeout(0), 0)
        self.assertEqual(check_health_timeout(3600), 3600)
        for value in [-1, 3601, True, "60", 1.5]:
            with self.subTest(value=value):
                with self.assertRaises(ValueError):
                    check_health_timeout(value)


if __name__ == "__main__":
    unittest.main()
