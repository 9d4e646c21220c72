# The controller-side checks of the collection's actions: the run's history
# (earlier runs only), a node's time-out and binaries, and the guard of an
# SSH client (its process group, its deadline, its output bound).

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from ansible_collections.corvane.audit.plugins.action.fleet_report import earlier_runs
from ansible_collections.corvane.audit.plugins.action import node_audit
from ansible_collections.corvane.audit.plugins.action.node_audit import (
    TIMEOUT_RANGE,
    _timeout,
    executable_problem,
    read_executable,
)
from ansible_collections.corvane.audit.plugins.plugin_utils import client_guard
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import MAX_TEXT, safe_name


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-unit.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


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


class NodeOptionsTest(Scratch):
    def test_timeout_range(self):
        low, high = TIMEOUT_RANGE
        for given, want in [(300, 300), ("300", 300), (low, low), (high, high), (7.0, 7)]:
            with self.subTest(given=given):
                self.assertEqual(_timeout(given), want)
        for given in (0, -5, high + 1, 4294967296, 2 ** 80, "4294967296", True, 1.5, "soon", None, [], float("inf"),
                      float("nan")):
            with self.subTest(given=given):
                with self.assertRaises(ValueError):
                    _timeout(given)

    def test_binary_checks(self):
        good = self.path("corvane-audit")
        with open(good, "wb") as f:
            f.write(b"\x7fELF")
        os.chmod(good, 0o755)
        private = self.path("secret")
        with open(private, "wb") as f:
            f.write(b"key")
        os.chmod(private, 0o600)
        os.symlink(good, self.path("link"))
        os.mkdir(self.path("dir"))
        self.assertIsNone(executable_problem(good))
        self.assertEqual(read_executable(good), b"\x7fELF")
        for path, why in [(private, "is not executable"), (self.path("link"), "is a symbolic link"),
                          (self.path("dir"), "is not a regular file"), (self.path("none"), "No such file"),
                          ("", "is empty"), (None, "is empty")]:
            with self.subTest(path=path):
                self.assertIn(why, executable_problem(path))
        with self.assertRaises(OSError):
            read_executable(self.path("link"))


class EveryFailureIsARecordTest(Scratch):
    def test_an_exception_of_any_kind_ends_the_node_as_its_record(self):
        task = mock.MagicMock()
        task.args = {"run_dir": self.dir}
        task.check_mode = False
        task.async_val = 0
        action = node_audit.ActionModule(task, mock.MagicMock(), mock.MagicMock(), None, mock.MagicMock(), None)
        host = "node\u202e1"
        cases = [
            (RecursionError("maximum recursion depth exceeded"), "RecursionError: maximum recursion depth"),
            (OverflowError("signed integer is greater than maximum"), "OverflowError: signed integer"),
            (KeyError("\u009b" + "k" * (4 * MAX_TEXT)), "KeyError: "),
        ]
        for error, why in cases:
            with self.subTest(error=type(error).__name__):
                with mock.patch.object(node_audit.ActionModule, "_node", side_effect=error), \
                        mock.patch.object(node_audit.ActionBase, "run", return_value={}):
                    result = action.run(task_vars={"inventory_hostname": host})
                with open(self.path(safe_name(host) + ".error.json"), encoding="utf-8") as f:
                    record = json.load(f)
                self.assertEqual((record["host"], record["stage"]), (host, "failed"))
                self.assertIn(why, record["error"])
                self.assertLessEqual(len(record["error"].encode()), MAX_TEXT)
                self.assertTrue(result["failed"])
                self.assertIn(why, result["msg"])
                for raw in ("\u202e", "\u009b"):
                    self.assertNotIn(raw, result["msg"] + result["path"])


class ClientGuardTest(Scratch):
    def guard(self, command, deadline=20.0, max_output=1 << 20, keep=100, stdin=b""):
        verdict = self.path("verdict.json")
        started = time.monotonic()
        ran = subprocess.run([sys.executable, client_guard.__file__, verdict, "%.3f" % (time.time() + deadline),
                              str(max_output), str(keep), "--"] + command, input=stdin, capture_output=True,
                             timeout=60, check=False)
        with open(verdict, encoding="utf-8") as f:
            return ran, json.load(f), time.monotonic() - started

    def test_passes_the_client_on(self):
        ran, verdict, _ = self.guard(["sh", "-c", "cat; echo warn >&2; exit 3"], stdin=b"the executable")
        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (3, b"the executable", b"warn\n"))
        self.assertEqual(verdict, {"stopped": None, "stdout": 14, "stderr": 5})

    def test_keeps_the_start_of_standard_error_and_counts_the_rest(self):
        ran, verdict, _ = self.guard(["sh", "-c", "head -c 5000 /dev/zero >&2"], keep=100)
        self.assertEqual((ran.returncode, ran.stderr), (0, b"\0" * 100))
        self.assertEqual(verdict["stderr"], 5000)

    def test_output_past_the_bound_stops_the_client_at_once(self):
        for stream in ("", ">&2"):
            with self.subTest(stream=stream or "stdout"):
                ran, verdict, took = self.guard(["sh", "-c", "while :; do echo flood; done %s" % stream],
                                                max_output=1 << 20)
                self.assertEqual(ran.returncode, client_guard.STOPPED)
                self.assertEqual(verdict["stopped"], "output")
                self.assertLessEqual(len(ran.stdout), 1 << 20)
                self.assertLess(took, 15)

    def test_the_deadline_ends_the_whole_group(self):
        marker = self.path("child.pid")
        # A client that ignores SIGTERM and leaves a child in its group.
        script = "trap '' TERM; sleep 1000 & echo $! > %s; wait" % marker
        ran, verdict, took = self.guard(["sh", "-c", script], deadline=1.0)
        self.assertEqual(ran.returncode, client_guard.STOPPED)
        self.assertEqual(verdict["stopped"], "deadline")
        self.assertLess(took, 15)
        with open(marker, encoding="utf-8") as f:
            pid = int(f.read())
        self.assertFalse(_alive(pid))

    def test_ends_the_client_when_its_parent_goes(self):
        marker = self.path("client.pid")
        verdict = self.path("verdict.json")
        parent = subprocess.Popen(
            ["sh", "-c", '"$@" & sleep 1; kill -KILL $$', "sh", sys.executable, client_guard.__file__, verdict,
             "%.3f" % (time.time() + 60), "1000", "100", "--", "sh", "-c", "echo $$ > %s; exec sleep 1000" % marker],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parent.wait(timeout=30)
        for _ in range(100):
            if os.path.exists(verdict):
                break
            time.sleep(0.1)
        with open(verdict, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["stopped"], "orphaned")
        with open(marker, encoding="utf-8") as f:
            self.assertFalse(_alive(int(f.read())))


def _alive(pid):
    for _ in range(50):
        try:
            with open("/proc/%d/stat" % pid, "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            return False
        if state == b"Z":
            return False
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return True


if __name__ == "__main__":
    unittest.main()
