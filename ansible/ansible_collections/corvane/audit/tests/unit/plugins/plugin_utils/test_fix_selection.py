# What a remediation selects from an audit run: real corvane-report views of
# small run directories (CORVANE_REPORT_BIN names the build's corvane-report),
# bound by the collector's file names, with waivers.

from __future__ import annotations

import json
import os
import unittest

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils.fix_selection import parse_view, report_view, select

REPORT = os.environ.get("CORVANE_REPORT_BIN", "")
TIME = "2026-12-17T10:00:00Z"


def document(results, origin="node"):
    """An audit document of (check id, status) pairs naming origin as its host."""
    return json.dumps({"timestamp": TIME, "results": [
        {"check_id": c, "status": s, "output": "o", "suggestion": "", "timestamp": TIME, "origin_host": origin}
        for c, s in results]}) + "\n"


@unittest.skipUnless(REPORT and os.access(REPORT, os.X_OK), "CORVANE_REPORT_BIN names no corvane-report")
class SelectionTest(Scratch):
    def run_dir(self, files):
        os.mkdir(self.path("run"))
        for name, text in files.items():
            self.write(os.path.join("run", name), text)
        return self.path("run")

    def selected(self, files, hosts, checks, waivers=None):
        view = report_view(REPORT, self.run_dir(files), self.write("waivers.yaml", waivers) if waivers else None)
        return {host: (found, why) for host, found, why in select(view, hosts, checks)}

    def test_only_unwaived_findings_of_the_named_checks(self):
        files = {
            "node1.json": document([("swap-off", "FAIL"), ("hugepages", "WARN"), ("ntp-sync", "FAIL"),
                                    ("disk-io-scheduler", "PASS")], "node1"),
            "node2.json": document([("swap-off", "PASS"), ("hugepages", "WARN")], "node2"),
            "node3.json": document([("swap-off", "WARN"), ("hugepages", "FAIL")], "node3"),
        }
        waivers = ("- check: hugepages\n  hosts: node2\n  reason: booked\n  expires: 2099-01-01\n"
                   "- check: swap-off\n  hosts: node3\n  reason: old\n  expires: 2001-01-01\n"
                   "- check: hugepages\n  hosts: node3\n  reason: only a WARN\n  expires: 2099-01-01\n  status: WARN\n")
        got = self.selected(files, ["node1", "node2", "node3"], ["swap-off", "hugepages", "disk-io-scheduler"],
                            waivers)
        cases = [
            # (host, checks to fix): ntp-sync is not named, a PASS is nothing to fix
            ("node1", ["swap-off", "hugepages"]),
            # its WARN is waived
            ("node2", []),
            # an expired waiver holds no more; one that holds up to WARN does not hold a FAIL
            ("node3", ["swap-off", "hugepages"]),
        ]
        for host, want in cases:
            with self.subTest(host=host):
                self.assertEqual(got[host][0], want)
                self.assertEqual(got[host][1] is None, bool(want))

    def test_a_document_speaks_for_the_host_it_was_stored_for_alone(self):
        files = {
            # node2's document claims to be node1's, with node1's name on its findings.
            "node1.json": document([("swap-off", "PASS")], "node1"),
            "node2.json": document([("swap-off", "FAIL")], "node1"),
            # Inventory names that are no file names, stored percent-encoded.
            "sub%2Fdir.json": document([("swap-off", "FAIL")], "sub/dir"),
            "sub.json": document([("swap-off", "FAIL")], "sub/dir"),
            # A document written for a host of another name is not this host's.
            "node5.tsv": "# Audit run @ 2026-12-17T10:00:00Z | version: 2.2.0\n" + document([("swap-off", "FAIL")],
                                                                                            "node5"),
            "node6.error.json": json.dumps({"host": "node6", "stage": "unreachable", "error": "x"}),
            # One the report rejects is its host's row, not audited; the others stand.
            "node7.json": '{"timestamp": "%s", "results": [{"check_id": "swap-off", "status": "MAYBE"}]}' % TIME,
        }
        got = self.selected(files, ["node1", "node2", "sub/dir", "sub", "node4", "node5", "node6", "node7"],
                            ["swap-off"])
        cases = [
            ("node1", [], "no unwaived FAIL or WARN of the named checks"),
            ("node2", ["swap-off"], None),
            ("sub/dir", ["swap-off"], None),
            ("sub", ["swap-off"], None),
            ("node4", [], "no document of it in the run"),
            ("node5", [], "its row comes from no document the run stored for it"),
            ("node6", [], "not audited in the run"),
            ("node7", [], "not audited in the run"),
        ]
        for host, want, why in cases:
            with self.subTest(host=host):
                self.assertEqual(got[host], (want, why))

    def test_a_run_the_report_cannot_read_stops_the_selection(self):
        with self.assertRaisesRegex(ValueError, "corvane-report cannot read the run"):
            report_view(REPORT, self.path("missing"))


class ViewTest(unittest.TestCase):
    def test_a_view_is_read_strictly(self):
        cases = [
            (b'{"hosts": [], "load": NaN}', "no JSON"),
            (b'{"hosts": [] ', "no JSON"),
            (b'["hosts"]', "no list of hosts"),
            (b'{"hosts": {}}', "no list of hosts"),
            (b'\xff{"hosts": []}', "no JSON"),
        ]
        for data, why in cases:
            with self.subTest(data=data):
                with self.assertRaisesRegex(ValueError, why):
                    parse_view(data)

    def test_rows_that_cannot_be_bound_are_refused(self):
        row = {"name": "node1", "file": "run/node1.json", "not_audited": None,
               "results": [{"check_id": "swap-off", "status": "FAIL", "waived": None}]}
        cases = [
            ([row, dict(row)], "two rows for node1"),
            ([dict(row, name=None)], "no text for a host's name"),
            ([dict(row, results=[{"check_id": "swap-off", "status": 1, "waived": None}])], "no text for a status"),
            ([dict(row, results="FAIL")], "no results for node1"),
            (["node1"], "a host that is no object"),
        ]
        for hosts, why in cases:
            with self.subTest(why=why):
                with self.assertRaisesRegex(ValueError, why):
                    select({"hosts": hosts}, ["node1"], ["swap-off"])
        # A self-named row binds no host, whatever its name.
        self.assertEqual(select({"hosts": [dict(row, self_named=True)]}, ["node1"], ["swap-off"]),
                         [("node1", [], "no document of it in the run")])
        self.assertEqual(select({"hosts": [row]}, ["node1"], ["swap-off"]), [("node1", ["swap-off"], None)])


if __name__ == "__main__":
    unittest.main()
