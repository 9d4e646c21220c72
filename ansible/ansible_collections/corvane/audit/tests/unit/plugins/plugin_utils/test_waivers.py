# The waiver file's check before a run: the file itself, then the report's
# verdict on its entries (a stand-in report here that answers as
# corvane-report does; the whole-play test runs the real one).

from __future__ import annotations

import os
import unittest

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import check_waivers

# Writes what it was given to $0.args, then refuses a file that holds "bad"
# with a line as corvane-report's, in which a terminal control comes raw.
STAND_IN = """#!/bin/sh
out="$0.args"
printf '%s\\n' "$@" > "$out"
for last; do :; done
ls -A "$last" >> "$out"
for a; do [ "$seen" = 1 ] && file=$a && seen=; [ "$a" = --waivers ] && seen=1; done
if grep -q bad "$file"; then
  printf 'Error: %s: line 2 (byte 9): waiver "expires" is not a date YYYY-MM-DD: \\033[2J\\n' "$file" >&2
  exit 2
fi
exit 0
"""


class CheckWaiversTest(Scratch):
    def setUp(self):
        super().setUp()
        self.report = self.write("corvane-report", STAND_IN, 0o755)

    def test_a_good_file_is_read_by_the_report_over_an_empty_run(self):
        good = self.write("waivers.yaml", "- check: hba-firmware\n  reason: r\n  expires: 2099-01-01\n")
        self.assertIsNone(check_waivers(self.report, good, scratch=self.dir))
        with open(self.report + ".args", encoding="utf-8") as f:
            args = f.read().split("\n")
        self.assertEqual(args[:6], ["-f", "json", "--fail-on", "never", "--waivers", good])
        # The input: a directory of its own, empty, gone afterwards.
        self.assertTrue(args[6].startswith(self.path("corvane-waivers.")), args)
        self.assertEqual(args[7:], [""])
        self.assertFalse(os.path.exists(args[6]))

    def test_refusals_name_the_file_or_the_entry(self):
        bad = self.write("bad.yaml", "- check: x\n  expires: bad\n")
        os.symlink(bad, self.path("link.yaml"))
        os.mkdir(self.path("dir.yaml"))
        cases = [
            (bad, 'corvane_audit_waivers: Error: %s: line 2 (byte 9): waiver "expires" is not a date YYYY-MM-DD: '
                  "\\x1b[2J" % bad),
            (self.path("link.yaml"), "corvane_audit_waivers (%s) is a symbolic link" % self.path("link.yaml")),
            (self.path("dir.yaml"), "corvane_audit_waivers (%s) is not a regular file" % self.path("dir.yaml")),
            (self.path("none.yaml"), "corvane_audit_waivers (%s): No such file" % self.path("none.yaml")),
            ("", "corvane_audit_waivers is empty"),
        ]
        for path, why in cases:
            with self.subTest(path=path):
                self.assertIn(why, check_waivers(self.report, path, scratch=self.dir) or "")
        self.assertIn("cannot check corvane_audit_waivers with %s" % self.path("gone"),
                      check_waivers(self.path("gone"), bad, scratch=self.dir) or "")
        # Nothing left behind by any of them.
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(["bad.yaml", "corvane-report", "corvane-report.args", "dir.yaml", "link.yaml"]))


if __name__ == "__main__":
    unittest.main()
