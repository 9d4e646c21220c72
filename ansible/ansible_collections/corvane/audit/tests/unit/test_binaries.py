# The executables a run finds on the controller, and the record of the
# audit's version it leaves in the run directory.

from __future__ import annotations

import hashlib
import json
import os
import shutil
import unittest

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import (
    VERSION_RECORD,
    audit_version,
    find_binaries,
    find_upload,
    find_fix_binary,
    write_version_record,
)


class BinariesTest(Scratch):
    def place(self, package, installed, own, carried):
        """The package's executable there (a broken link: named all the
        same, not passed over) or not, and the collection's own or not."""
        shutil.rmtree(self.path("usr"), ignore_errors=True)
        if installed:
            os.makedirs(os.path.dirname(package))
            os.symlink(self.path("gone"), package)
        if carried and not os.path.exists(own):
            open(own, "wb").close()
        if not carried and os.path.exists(own):
            os.unlink(own)

    def test_lookup_order(self):
        package = self.path("usr", "bin", "corvane-audit")
        files = self.path("collection", "files")
        os.makedirs(files)
        own = os.path.join(files, "corvane-audit")
        given = self.path("build", "corvane-audit")
        cases = [
            # (package installed, collection carries one, binary, report_binary) -> (audit, report)
            (True, True, given, "", (given, self.path("build", "corvane-report"))),
            (True, True, given, "/r/corvane-report", (given, "/r/corvane-report")),
            (True, True, "", "", (package, self.path("usr", "bin", "corvane-report"))),
            (False, True, "", "", (own, os.path.join(files, "corvane-report"))),
            (False, True, "", "/r/corvane-report", (own, "/r/corvane-report")),
            (False, False, "", "", (package, self.path("usr", "bin", "corvane-report"))),
        ]
        for installed, carried, binary, report, want in cases:
            with self.subTest(installed=installed, carried=carried, binary=binary, report=report):
                self.place(package, installed, own, carried)
                self.assertEqual(find_binaries(binary, report, package=package, files=files), want)

    def test_what_the_nodes_are_sent(self):
        package = self.path("usr", "bin", "corvane-audit")
        package_node = self.path("usr", "lib", "corvane-audit", "corvane-audit-node.gz")
        files = self.path("collection", "files")
        own, own_node = os.path.join(files, "corvane-audit"), os.path.join(files, "corvane-audit-node.gz")
        given, given_node = self.path("build", "corvane-audit"), self.path("build", "corvane-audit-node.gz")
        cases = [
            # (files present, node_build, binary) -> (what is sent, compressed)
            ({package, package_node, own, own_node}, given_node, given, (given_node, True)),
            ({package, package_node, own, own_node}, given_node, "", (given_node, True)),
            # The operator's executable goes as it is, even where a node build is there.
            ({package, package_node, own, own_node}, "", given, (given, False)),
            ({package, package_node, own, own_node}, "", "", (package_node, True)),
            # A package without its node build: its executable, not the collection's node build.
            ({package, own, own_node}, "", "", (package, False)),
            ({own, own_node}, "", "", (own_node, True)),
            ({own}, "", "", (own, False)),
            (set(), "", "", (package, False)),
        ]
        for present, node_build, binary, want in cases:
            with self.subTest(present=sorted(os.path.relpath(p, self.dir) for p in present), node_build=node_build,
                              binary=binary):
                for path in (package, package_node, own, own_node):
                    if os.path.lexists(path):
                        os.unlink(path)
                    if path in present:
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        # A broken link counts as there: named, not passed over.
                        os.symlink(self.path("gone"), path)
                self.assertEqual(find_upload(node_build, binary, package=package, package_node_build=package_node,
                                             files=files), want)

    def test_the_fix_binary_is_found_as_the_audit_is(self):
        package = self.path("usr", "bin", "corvane-fix")
        files = self.path("collection", "files")
        os.makedirs(files)
        own = os.path.join(files, "corvane-fix")
        cases = [
            # (package installed, collection carries one, setting) -> found
            (True, True, "/b/corvane-fix", "/b/corvane-fix"),
            (True, True, "", package),
            (False, True, "", own),
            (False, False, "", package),
        ]
        for installed, carried, given, want in cases:
            with self.subTest(installed=installed, carried=carried, given=given):
                self.place(package, installed, own, carried)
                self.assertEqual(find_fix_binary(given, package=package, files=files), want)
        # The audit's own is never taken for it.
        open(os.path.join(files, "corvane-audit"), "wb").close()
        self.assertEqual(find_fix_binary("", package=package, files=files), package)

    def test_version_of_the_binary(self):
        self.assertEqual(audit_version(self.script("good", "echo 'corvane-audit 2.2.0 (git:7f97590)'")),
                         "2.2.0 (git:7f97590)")
        for name, body in [
            ("failing", "echo 'corvane-audit 2.2.0'; exit 3"),
            ("silent", "true"),
            ("other", "echo 'other-tool 2.2.0'"),
            ("nameless", "echo 'corvane-audit'"),
            ("long", "echo 'corvane-audit %s'" % ("9" * 65)),
            ("control", "printf 'corvane-audit 2.2.0\\033[2J\\n'"),
        ]:
            with self.subTest(name=name):
                with self.assertRaises(ValueError):
                    audit_version(self.script(name, body))
        with self.assertRaises(ValueError):
            audit_version(self.path("none"))

    def test_record_is_written_whole_and_names_the_digest(self):
        binary = self.script("corvane-audit", "echo 'corvane-audit 2.2.0'")
        run = self.path("run")
        os.mkdir(run)
        with open(os.path.join(run, VERSION_RECORD), "w", encoding="utf-8") as f:
            f.write("old")
        record = write_version_record(run, binary)
        with open(binary, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(run, VERSION_RECORD), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual(stored, {"version": "2.2.0", "sha256": digest, "binary": binary})
        self.assertEqual(record, stored)
        self.assertEqual(os.stat(os.path.join(run, VERSION_RECORD)).st_mode & 0o777, 0o644)
        self.assertEqual(os.listdir(run), [VERSION_RECORD])
        # A binary that gives no version leaves the record it found and no temporary file.
        with self.assertRaises(ValueError):
            write_version_record(run, self.script("broken", "exit 1"))
        self.assertEqual(os.listdir(run), [VERSION_RECORD])
        with open(os.path.join(run, VERSION_RECORD), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["sha256"], digest)


if __name__ == "__main__":
    unittest.main()
