# The fleet report as the play shows it: the identity notes that only
# restate the inventory collapsed, a finding's history said once per
# shared history, and the controller terminal's width for the report.

from __future__ import annotations

import unittest

from ansible_collections.corvane.audit.plugins.plugin_utils.report_display import (
    collapse_identity_notes,
    group_history,
    report_columns,
    report_text,
    restating_notes,
)

HOSTS = {"ceph-a": "10.0.0.1", "ceph-b": "10.0.0.2", "sub/dir": "10.0.0.3", "bare": None}


def collapsed(text):
    return "\n".join(collapse_identity_notes(text.split("\n"), restating_notes(HOSTS)))


class IdentityNoteTest(unittest.TestCase):
    def test_only_notes_that_say_something_new_stay(self):
        head = "HOST    swap-off\nceph-a  PASS\n\nHosts whose documents name them otherwise:\n"
        cases = [
            # (the report's notes, as the play shows them)
            ("  ceph-a: its document names it 10.0.0.1\n  ceph-b: its document names it 10.0.0.2\n",
             "  2 hosts whose documents name them by their inventory name or ansible_host (not listed)\n"),
            # The file name of "sub/dir" is escaped; its document names it as the inventory does.
            ("  sub%2Fdir: its document names it sub/dir\n  ceph-a: its document names it mallory\n",
             "  ceph-a: its document names it mallory\n"
             "  1 host whose document names it by its inventory name or ansible_host (not listed)\n"),
            # Another host's address is no restatement.
            ("  ceph-a: its document names it 10.0.0.2\n", "  ceph-a: its document names it 10.0.0.2\n"),
            ("  bare: its document names it None\n", "  bare: its document names it None\n"),
        ]
        for notes, shown in cases:
            with self.subTest(notes=notes):
                self.assertEqual(collapsed(head + notes + "\nFindings:\n"), head + shown + "\nFindings:\n")

    def test_same_line_outside_the_section_is_left_alone(self):
        # A node's output that looks like a note is the node's text, not a note.
        text = "Findings:\nswap-off WARN on 1 host: ceph-a\n    ceph-a: its document names it 10.0.0.1\n"
        self.assertEqual(collapsed(text), text)


class HistoryTest(unittest.TestCase):
    def test_history_said_once_per_shared_history(self):
        since = "    since 2026-01-01T00:00:00Z on %s (2 runs; no pass seen)"
        other = "    since 2026-02-01T00:00:00Z on %s (1 run; last passed 2026-01-31T00:00:00Z) FLAPPING: 3 status changes"
        cases = [
            # (finding lines, as the play shows them)
            (["swap-off WARN on 3 hosts: a, b, c", "    out", since % "a", since % "b", since % "c"],
             ["swap-off WARN on 3 hosts: a, b, c", "    out", since % "a, b, c"]),
            (["swap-off WARN on 3 hosts: a, b, c", "    out", since % "a", other % "b", since % "c"],
             ["swap-off WARN on 3 hosts: a, b, c", "    out", since % "a, c", other % "b"]),
            # A host without history gets no line.
            (["swap-off WARN on 2 hosts: a, b", "    out", "    waived on a until 2099-01-01: booked", since % "b"],
             ["swap-off WARN on 2 hosts: a, b", "    out", "    waived on a until 2099-01-01: booked", since % "b"]),
            # A node's output naming another host is its output, not that host's history.
            (["swap-off WARN on 1 host: a", since % "z", since % "a"],
             ["swap-off WARN on 1 host: a", since % "z", since % "a"]),
            # Nor is a second line for the same host, or one out of the finding's order.
            (["swap-off WARN on 2 hosts: a, b", since % "a", since % "a", since % "b"],
             ["swap-off WARN on 2 hosts: a, b", since % "a", since % "a, b"]),
            (["swap-off WARN on 2 hosts: a, b", since % "b", since % "a"],
             ["swap-off WARN on 2 hosts: a, b", since % "b", since % "a"]),
        ]
        for finding, shown in cases:
            with self.subTest(finding=finding):
                lines = ["", "Findings:"] + finding + ["", "===== FLEET SUMMARY ====="]
                self.assertEqual(group_history(lines), ["", "Findings:"] + shown + ["", "===== FLEET SUMMARY ====="])

    def test_each_finding_keeps_its_own_history(self):
        since = "    since 2026-01-01T00:00:00Z on %s (2 runs; no pass seen)"
        lines = ["Findings:", "swap-off WARN on 2 hosts: a, b", "    out", since % "a", since % "b",
                 "hba-firmware FAIL on 1 host: a", "    old", since % "a"]
        self.assertEqual(group_history(lines), ["Findings:", "swap-off WARN on 2 hosts: a, b", "    out",
                                                since % "a, b", "hba-firmware FAIL on 1 host: a", "    old", since % "a"])


class ReportTextTest(unittest.TestCase):
    def test_ends_with_the_results_directory_escaped(self):
        text = report_text("HOST\n", "", {}, "/srv/results/2026\x1b[2J")
        self.assertTrue(text.endswith("\n\nResults of this run: /srv/results/2026\\x1b[2J"), text)
        self.assertNotIn("\x1b", text)

    def test_standard_error_follows_the_view(self):
        self.assertEqual(report_text("HOST\n", "warning: x\n", {}, "/r"), "HOST\nwarning: x\n\nResults of this run: /r")


class ColumnsTest(unittest.TestCase):
    def test_operator_columns_win_and_nonsense_is_ignored(self):
        self.assertEqual(report_columns({"COLUMNS": "240"}), "240")
        for given in ("0", "-5", "wide", ""):
            with self.subTest(given=given):
                # Not a width: the terminal's, if any (the tests run without one).
                self.assertNotEqual(report_columns({"COLUMNS": given}), given)


if __name__ == "__main__":
    unittest.main()
