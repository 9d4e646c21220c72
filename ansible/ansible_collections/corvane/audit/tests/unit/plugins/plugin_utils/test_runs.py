# The run listing: which run directories beside this run's are its history.

from __future__ import annotations

import json
import os
import unittest

from scratch import Scratch

from ansible.parsing.dataloader import DataLoader

from ansible_collections.corvane.audit.plugins.plugin_utils.runs import (
    earlier_runs,
    limit_name_problem,
    retry_list,
    run_marker,
    targeted_hosts,
)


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


# Names that Ansible would also read as patterns, beside plain ones; a host
# named like a group, and a group named like a part of a name.
GROUPS = {
    "all": ["web1", "web2", "db1", "web*", "~db.*", "!db1", "&web1", "g[0]", "a,b", "x:y", "@x", "db"],
    "ungrouped": [],
    "stor": ["web1", "web2"],
    "g": ["db1", "web2"],
    "db": ["db1"],
}


class RetryListTest(Scratch):
    """The list of hosts to audit again, as ansible-playbook --limit @FILE
    reads it with Ansible's own inventory code: each name selects itself
    alone, however it reads as a pattern."""

    def limited(self, hosts, pattern="all"):
        data, left_out = retry_list(hosts)
        path = self.path("retry.hosts")
        with open(path, "wb") as f:
            f.write(data)
        return targeted_hosts(DataLoader(), GROUPS, pattern, "@" + path), left_out

    def test_each_name_selects_only_itself(self):
        cases = [
            (["web*"], ["web*"]),
            (["~db.*"], ["~db.*"]),
            (["!db1"], ["!db1"]),
            (["&web1"], ["&web1"]),
            (["!db1", "&web1"], ["!db1", "&web1"]),
            (["g[0]"], ["g[0]"]),
            (["a,b", "x:y", "@x"], ["a,b", "x:y", "@x"]),
            (["db"], ["db"]),
            (["db1", "web2"], ["web2", "db1"]),
            ([], []),
        ]
        for hosts, want in cases:
            with self.subTest(hosts=hosts):
                got, left_out = self.limited(hosts)
                self.assertEqual(left_out, [])
                self.assertCountEqual(got, want)

    def test_the_controller_comes_first_and_the_play_pattern_still_applies(self):
        data, _ = retry_list(["db1", "localhost", "db1"])
        self.assertEqual(data, b"localhost\ndb1\n")
        got, _ = self.limited(["web1", "db1"], pattern="stor:localhost")
        self.assertEqual(got, ["web1", "localhost"])

    def test_a_name_the_file_would_change_is_left_out_and_named(self):
        for name in (" web1", "web1 ", "web1\nweb2", "db1\r", ""):
            with self.subTest(name=name):
                self.assertIsNotNone(limit_name_problem(name))
                data, left_out = retry_list(["db1", name])
                self.assertEqual(data, b"localhost\ndb1\n")
                self.assertEqual(left_out, [name])
        self.assertIsNone(limit_name_problem("web*"))


class RunMarkerTest(unittest.TestCase):
    def test_the_marker_holds_the_start_and_each_stem_once(self):
        self.assertEqual(json.loads(run_marker("2025-01-31T09:15:02Z", ["b", "a", "b", "n\u00e9"])),
                         {"started": "2025-01-31T09:15:02Z", "hosts": ["b", "a", "n\u00e9"]})


if __name__ == "__main__":
    unittest.main()
