# The controller's helpers that stand between a node and the operator: the
# terminal escaping (corvane-report's), the cut of a node's texts, the file
# names of inventory names and the run's list of hosts.

from __future__ import annotations

import re
import unittest

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    MAX_TEXT,
    cut_text,
    expected_hosts,
    placeholder_name,
    safe_name,
    shown,
    terminal_safe,
)

# corvane-report's test for a default report name, which names no host.
DEFAULT_REPORT_NAME = re.compile(r"audit-[0-9]{8}-[0-9]{6}\Z")


class TerminalSafeTest(unittest.TestCase):
    def test_escapes_as_the_report_does(self):
        cases = [
            # (input, visible form)
            ("plain text, tab\tand\nline", "plain text, tab\tand\nline"),
            ("\x1b]0;owned\x07", "\\x1b]0;owned\\x07"),
            ("\x00\x01\x1f", "\\x00\\x01\\x1f"),
            ("crlf\r\n", "crlf\r\n"),
            ("lone\rcr", "lone\\x0dcr"),
            ("at end\r", "at end\\x0d"),
            ("del\x7f", "del\\x7f"),
            ("csi\u009b2J", "csi\\u009b2J"),
            ("c1 \u0080 \u009f", "c1 \\u0080 \\u009f"),
            ("\u202aLRE \u202eRLO", "\\u202aLRE \\u202eRLO"),
            ("\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"),
            ("line\u2028para\u2029", "line\\u2028para\\u2029"),
            ("\ufffe\uffff", "\\ufffe\\uffff"),
            ("back\\slash", "back\\\\slash"),
            # Around the ranges: left as they are.
            ("\u2029\u202f\u2065\u206a", "\\u2029\u202f\u2065\u206a"),
            ("é ß 日本 \U0001f600 \u00a0", "é ß 日本 \U0001f600 \u00a0"),
            # Bytes that are no UTF-8, each as \xNN.
            (b"raw \x9b byte", "raw \\x9b byte"),
            (b"\xff\xfe", "\\xff\\xfe"),
            (b"cut \xe2\x82", "cut \\xe2\\x82"),
            (b"\xe2\x82A", "\\xe2\\x82A"),
            (b"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"),
            (b"overlong \xc0\xaf", "overlong \\xc0\\xaf"),
            (b"\xf0\x90\x80", "\\xf0\\x90\\x80"),
            (b"ok \xe2\x80\xae", "ok \\u202e"),
        ]
        for given, want in cases:
            with self.subTest(given=given):
                self.assertEqual(terminal_safe(given), want)

    def test_output_holds_no_control_a_terminal_acts_on(self):
        every = "".join(chr(c) for c in range(0x2100)) + "\ufffe\uffff"
        out = terminal_safe(every)
        for ch in out:
            cp = ord(ch)
            self.assertFalse(cp < 0x20 and ch not in "\t\n", hex(cp))
            self.assertFalse(0x7F <= cp <= 0x9F, hex(cp))
            self.assertFalse(0x202A <= cp <= 0x202E or 0x2066 <= cp <= 0x2069 or cp in (0x2028, 0x2029), hex(cp))
        out.encode("utf-8")  # no lone surrogate is left


class CutTextTest(unittest.TestCase):
    def test_cuts_as_the_report_does(self):
        keep = MAX_TEXT - 64
        cases = [
            # (text, whole length or None, expected)
            (b"", None, b""),
            (b"short", None, b"short"),
            (b"x" * MAX_TEXT, None, b"x" * MAX_TEXT),
            (b"x" * (MAX_TEXT + 1), None, b"x" * keep + " [\u2026 65 more bytes left out]".encode()),
            (b"x" * (3 * MAX_TEXT), None,
             b"x" * keep + (" [\u2026 %d more bytes left out]" % (3 * MAX_TEXT - keep)).encode()),
            # Never inside a character: the cut moves back to its first byte.
            (b"x" * (keep - 1) + "é".encode() + b"y" * 100, None,
             b"x" * (keep - 1) + (" [\u2026 %d more bytes left out]" % (len("é".encode()) + 100)).encode()),
            # Only the start was read; the marker counts what was not.
            (b"y" * 10, 10 + MAX_TEXT, b"y" * 10 + (" [\u2026 %d more bytes left out]" % MAX_TEXT).encode()),
            (b"z" * MAX_TEXT, 5 * MAX_TEXT,
             b"z" * keep + (" [\u2026 %d more bytes left out]" % (5 * MAX_TEXT - keep)).encode()),
            (b"z" * 100, 100, b"z" * 100),
        ]
        for text, total, want in cases:
            with self.subTest(size=len(text), total=total):
                got = cut_text(text, total)
                self.assertEqual(got, want)
                self.assertLessEqual(len(got), MAX_TEXT)

    def test_shown_cuts_then_escapes(self):
        out = shown("\u202e" * MAX_TEXT)
        self.assertTrue(out.startswith("\\u202e"))
        self.assertIn(" more bytes left out]", out)
        self.assertNotIn("\u202e", out)


class SafeNameTest(unittest.TestCase):
    def test_names(self):
        cases = [
            ("node1", "node1"),
            ("node1.example.org", "node1.example.org"),
            ("sub/dir", "sub%2Fdir"),
            ("../../../escape", "%2E.%2F..%2F..%2Fescape"),
            ("50%", "50%25"),
            ("tab\there", "tab%09here"),
            ("c1\u009bhere", "c1%C2%9Bhere"),
            ("node.error", "node%2Eerror"),
            # Names corvane-report would read as default report names.
            ("audit-20250101-000000", "audit%2D20250101-000000"),
            ("audit-99999999-999999", "audit%2D99999999-999999"),
            # Close to one, but none.
            ("audit-20250101-0000000", "audit-20250101-0000000"),
            ("audit-2025010-000000", "audit-2025010-000000"),
            ("audit-20250101_000000", "audit-20250101_000000"),
            ("Audit-20250101-000000", "Audit-20250101-000000"),
            ("audit-20250101-000000.lan", "audit-20250101-000000.lan"),
            ("audit-2025\u0661101-000000", "audit-2025\u0661101-000000"),
            # What the escape makes cannot be given as a name to share its file.
            ("audit%2D20250101-000000", "audit%252D20250101-000000"),
            ("", None),
            ("x" * 241, None),
        ]
        for host, want in cases:
            with self.subTest(host=host):
                self.assertEqual(safe_name(host), want)

    def test_no_stem_reads_as_a_default_report_name_and_none_is_shared(self):
        hosts = ["audit-20250101-000000", "audit%2D20250101-000000", "audit-20250101-000000.error",
                 "audit-19991231-235959", ".audit-20250101-000000", "audit-20250101-000000%"]
        names = [safe_name(h) for h in hosts]
        self.assertEqual(len(set(names)), len(hosts), names)
        for host, name in zip(hosts, names):
            with self.subTest(host=host):
                self.assertIsNone(DEFAULT_REPORT_NAME.match(name))
                self.assertNotIn("/", name)

    def test_expected_hosts_lists_each_stored_name_once(self):
        long_name = "x" * 300
        listed = expected_hosts(["node1", "sub/dir", "audit-20250101-000000", long_name, "node1"])
        self.assertEqual(listed.decode().split("\n"),
                         ["node1", "sub%2Fdir", "audit%2D20250101-000000", placeholder_name(long_name), ""])


if __name__ == "__main__":
    unittest.main()
