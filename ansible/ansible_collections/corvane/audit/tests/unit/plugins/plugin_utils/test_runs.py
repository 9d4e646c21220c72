# The run listing: which run directories beside this run's are its history.

from __future__ import annotations

import os
import unittest

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils.runs import earlier_runs


class EarlierRunsTest(Scratch):
    def test_future_and_foreign_directories_are_no_history(self):
        past = ["20250101T000000Z", "20250102T000000Z", "20250103T000000Z"]
        own = "20250104T120000Z"
        future = ["2099%02d%02dT000000Z" % (m, d) for m in range(1, 4) for d in range(1, 11)]
        for name in past + [own] + future + ["latest", "20250103T000000Z.old"]:
            os.mkdir(self.path(name))
        os.symlink(self.path(past[0]), self.path("20250103T235959Z"))
        with open(self.path("20250103T120000Z"), "w", encoding="utf-8"):
            pass
        cases = [(2, past[1:]), (30, past), (0, []), (-1, [])]
        for count, want in cases:
            with self.subTest(count=count):
                self.assertEqual(earlier_runs(self.path(own), count), [self.path(n) for n in want])

    def test_a_run_of_another_name_reads_every_run(self):
        for name in ("20250101T000000Z", "20990101T000000Z", "mine"):
            os.mkdir(self.path(name))
        self.assertEqual(earlier_runs(self.path("mine"), 5),
                         [self.path("20250101T000000Z"), self.path("20990101T000000Z")])

    def test_a_missing_parent_is_no_history(self):
        self.assertEqual(earlier_runs(self.path("gone", "20250104T120000Z"), 5), [])


if __name__ == "__main__":
    unittest.main()
