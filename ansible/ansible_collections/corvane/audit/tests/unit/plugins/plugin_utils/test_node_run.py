# The node's single command as a POSIX shell runs it: the script built for
# each set of options, run here with /bin/sh and a stand-in audit that
# writes down what it was given, so that quoting, the size check, the
# time-out and the clean-up are seen at work rather than read off the text.

from __future__ import annotations

import gzip
import json
import os
import subprocess
import sys
import time
import unittest
from unittest import mock

from scratch import Scratch

from ansible_collections.corvane.audit.plugins.plugin_utils import node_run
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import (
    MARK,
    PREPARE_FAILED,
    TIMEOUT_RANGE,
    check_timeout,
    directory_template,
    executable_problem,
    inventory_group,
    node_script,
    packed_size,
    read_executable,
    settings_env,
    unpack,
)

# A stand-in audit: what it was started with, as JSON, into $CORVANE_TEST_OUT.
RECORDER = """#!%s -S
import json, os, sys
names = ("REQUIRED_FIREWALL_PORTS", "DESIRED_HUGEPAGES", "CEPH_TUNED_PROFILE")
with open(os.environ["CORVANE_TEST_OUT"], "w") as out:
    json.dump({"argv": sys.argv[1:], "cwd": os.getcwd(), "self": os.path.abspath(sys.argv[0]),
               "files": sorted(os.listdir(".")),
               "env": {n: os.environ[n] for n in names if n in os.environ},
               "stdin": sys.stdin.read()}, out)
print('{"results": []}')
""" % sys.executable

# Values a node's variables could hold that a shell would act on unquoted.
HOSTILE = [
    "$(touch PWNED)",
    "`touch PWNED`",
    "'; touch PWNED; '",
    "\"; touch PWNED; \"",
    "a b\tc\nd",
    "*",
    "-n",
    "\\",
    "",
]


class NodeScratch(Scratch):
    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.dir, "node-tmp")
        os.mkdir(self.tmp)

    def run_script(self, script, stdin=b"", timeout=60, path=None):
        """The script under /bin/sh in the scratch directory, TMPDIR the
        node's temporary directory, PATH path when given; (status, stdout,
        stderr, seconds)."""
        env = {"PATH": path or os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": self.tmp,
               "CORVANE_TEST_OUT": self.path("seen.json")}
        started = time.monotonic()
        ran = subprocess.run(["/bin/sh", "-c", script], input=stdin, capture_output=True, cwd=self.dir, env=env,
                             timeout=timeout, check=False)
        return ran.returncode, ran.stdout, ran.stderr.decode(errors="replace"), time.monotonic() - started

    def seen(self):
        with open(self.path("seen.json"), encoding="utf-8") as f:
            return json.load(f)

    def assert_nothing_left(self):
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertFalse(os.path.exists(self.path("PWNED")))


class NodeScriptTest(NodeScratch):
    def test_the_audit_gets_its_arguments_and_settings_as_given(self):
        recorder = RECORDER.encode()
        template, _ = directory_template("", "0123abcd")
        cases = [
            # (argv after the binary, settings)
            (["-f", "json", "-o", "REPORT", "ceph"], {}),
            (["-f", "json", "-o", "REPORT", "--check", "swap-off"], {"DESIRED_HUGEPAGES": "1024"}),
            (["-f", "json", "-o", "REPORT", "samba"],
             {"REQUIRED_FIREWALL_PORTS": "22,3300", "DESIRED_HUGEPAGES": "8", "CEPH_TUNED_PROFILE": "latency"}),
        ] + [(["-f", "json", "-o", "REPORT", "--check", value], {"CEPH_TUNED_PROFILE": value}) for value in HOSTILE]
        for argv, settings in cases:
            with self.subTest(argv=argv, settings=settings):
                rc, out, err, _ = self.run_script(node_script(template, argv, settings, 60, len(recorder)),
                                                  stdin=recorder)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, b'{"results": []}\n')
                seen = self.seen()
                # REPORT is the document's file in the private directory.
                self.assertEqual(seen["argv"], [seen["cwd"] + "/report.json" if a == "REPORT" else a for a in argv])
                self.assertEqual(os.path.dirname(seen["cwd"]), self.tmp)
                self.assertRegex(os.path.basename(seen["cwd"]), r"^corvane-audit\.0123abcd\.[A-Za-z0-9]{10}$")
                self.assertEqual(seen["self"], seen["cwd"] + "/corvane-audit")
                self.assertEqual(seen["env"], settings)
                # Standard input is not the audit's: the executable came on it.
                self.assertEqual(seen["stdin"], "")
                self.assertTrue(err.startswith(MARK + "start\n"), err)
                self.assertIn(MARK + "directory " + seen["cwd"], err)
                self.assert_nothing_left()

    def test_a_hostile_directory_below_a_hostile_remote_tmp(self):
        recorder = RECORDER.encode()
        for value in ("odd $(touch PWNED) 'dir'", "with\nnewline`touch PWNED`", "-rf *"):
            with self.subTest(remote_tmp=value):
                remote_tmp = os.path.join(self.tmp, value)
                os.mkdir(remote_tmp)
                template, pattern = directory_template(remote_tmp + "/", "feed")
                rc, _, err, _ = self.run_script(node_script(template, ["ceph"], {}, 60, len(recorder)),
                                                stdin=recorder)
                self.assertEqual(rc, 0, err)
                self.assertEqual(os.path.dirname(self.seen()["cwd"]), remote_tmp)
                self.assertEqual(os.listdir(remote_tmp), [])
                # What the controller removes when the node stops answering.
                leftover = os.path.join(remote_tmp, "corvane-audit.feed.abcdefghij")
                os.mkdir(leftover)
                rc, _, err, _ = self.run_script("rm -rf %s" % pattern)
                self.assertEqual((rc, os.listdir(remote_tmp)), (0, []), err)
                os.rmdir(remote_tmp)
                self.assert_nothing_left()

    def test_an_executable_that_arrives_short_or_long_is_refused(self):
        recorder = RECORDER.encode()
        template, _ = directory_template("", "5ca1e")
        for size in (len(recorder) + 1, len(recorder) - 1, 0):
            with self.subTest(size=size):
                rc, out, err, _ = self.run_script(node_script(template, ["ceph"], {}, 60, size), stdin=recorder)
                self.assertEqual((rc, out), (PREPARE_FAILED, b""))
                self.assertIn(MARK + "failed short", err)
                self.assertFalse(os.path.exists(self.path("seen.json")))
                self.assert_nothing_left()

    def test_a_compressed_executable_is_unpacked_and_run(self):
        recorder = RECORDER.encode()
        packed = gzip.compress(recorder, 9)
        template, _ = directory_template("", "9a1b")
        rc, out, err, _ = self.run_script(
            node_script(template, ["-o", "REPORT", "ceph"], {"DESIRED_HUGEPAGES": "4"}, 60, len(recorder),
                        packed=len(packed)), stdin=packed)
        self.assertEqual((rc, out), (0, b'{"results": []}\n'), err)
        seen = self.seen()
        self.assertEqual(seen["argv"], ["-o", seen["cwd"] + "/report.json", "ceph"])
        self.assertEqual(seen["self"], seen["cwd"] + "/corvane-audit")
        self.assertEqual(seen["env"], {"DESIRED_HUGEPAGES": "4"})
        self.assertEqual(seen["stdin"], "")
        # The compressed stream and the script's own mark are gone before the audit starts.
        self.assertEqual(seen["files"], ["corvane-audit"])
        self.assert_nothing_left()

    def test_a_compressed_stream_of_another_length_or_content_is_refused(self):
        recorder = RECORDER.encode()
        packed = gzip.compress(recorder, 9)
        # The right bytes with a wrong check sum (the trailer's CRC-32).
        flipped = bytearray(packed)
        flipped[-6] ^= 0xFF
        bomb = gzip.compress(b"\0" * (32 << 20), 9)
        cases = [
            # (what arrives, the compressed size the node is told, the unpacked size, the step refused)
            (packed[:-10], len(packed), len(recorder), "short"),
            (b"", len(packed), len(recorder), "short"),
            (packed + b"\0", len(packed), len(recorder), "long"),
            (packed + packed, len(packed), len(recorder), "long"),
            # Of the length announced, but gzip's check fails or the stream ends early.
            (bytes(flipped), len(packed), len(recorder), "unpack"),
            (packed[:-8], len(packed) - 8, len(recorder), "unpack"),
            (b"#!/bin/sh\necho plain\n", 21, len(recorder), "unpack"),
            # Whole streams of another executable's size: the node stops
            # unpacking one byte past the size it was told.
            (packed, len(packed), len(recorder) - 1, "oversized"),
            (bomb, len(bomb), len(recorder), "oversized"),
            (packed, len(packed), len(recorder) + 1, "undersized"),
        ]
        template, _ = directory_template("", "ba5e")
        for stdin, size, unpacked, step in cases:
            with self.subTest(arrives=len(stdin), packed=size, unpacked=unpacked):
                rc, out, err, _ = self.run_script(node_script(template, ["ceph"], {}, 60, unpacked, packed=size),
                                                  stdin=stdin)
                self.assertEqual((rc, out), (PREPARE_FAILED, b""), err)
                self.assertIn(MARK + "failed %s\n" % step, err)
                # Nothing ran.
                self.assertFalse(os.path.exists(self.path("seen.json")))
                self.assert_nothing_left()

    def test_a_node_without_gzip_refuses_the_compressed_executable(self):
        recorder = RECORDER.encode()
        packed = gzip.compress(recorder, 9)
        tools = self.path("tools")
        os.mkdir(tools)
        for tool in ("mktemp", "rm", "head", "wc", "chmod", "id", "timeout", "env"):
            found = next((os.path.join(d, tool) for d in ("/usr/bin", "/bin") if os.path.exists(os.path.join(d, tool))))
            os.symlink(found, os.path.join(tools, tool))
        template, _ = directory_template("", "0gz")
        rc, out, err, _ = self.run_script(node_script(template, ["ceph"], {}, 60, len(recorder), packed=len(packed)),
                                          stdin=packed, path=tools)
        self.assertEqual((rc, out), (PREPARE_FAILED, b""), err)
        self.assertIn(MARK + "failed nogzip\n", err)
        self.assertFalse(os.path.exists(self.path("seen.json")))
        self.assert_nothing_left()

    def test_an_upload_that_stops_coming_is_given_up_and_the_directory_goes(self):
        # Standard input stays open and silent, as over a connection whose
        # peer went away without a word.
        reader, writer = os.pipe()
        try:
            template, _ = directory_template("", "511e")
            started = time.monotonic()
            ran = subprocess.run(["/bin/sh", "-c", node_script(template, ["ceph"], {}, 60, 100, upload_timeout=1)], stdin=reader,
                                 capture_output=True, cwd=self.dir, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                                         "TMPDIR": self.tmp},
                                 timeout=30, check=False)
            took = time.monotonic() - started
        finally:
            os.close(reader)
            os.close(writer)
        self.assertEqual(ran.returncode, PREPARE_FAILED, ran.stderr)
        self.assertIn(MARK + "failed upload", ran.stderr.decode(errors="replace"))
        self.assertLess(took, 20)
        self.assert_nothing_left()

    def test_an_executable_put_there_beforehand(self):
        directory = os.path.join(self.tmp, "corvane-audit.put.0000000000")
        os.mkdir(directory)
        with open(os.path.join(directory, "corvane-audit"), "w", encoding="utf-8") as f:
            f.write(RECORDER)
        rc, out, err, _ = self.run_script(node_script(directory, ["-o", "REPORT", "ceph"], {}, 60, None))
        self.assertEqual((rc, out), (0, b'{"results": []}\n'), err)
        self.assertEqual(self.seen()["argv"], ["-o", directory + "/report.json", "ceph"])
        self.assert_nothing_left()

    def test_the_time_out_stops_the_audit_and_what_it_started(self):
        # An audit that ignores SIGTERM and leaves a child behind, known by
        # its command line (its process id may be a PID namespace's own).
        seconds = str(3000 + os.getpid() % 1000)
        hang = ("#!/bin/sh\ntrap '' TERM\nsleep %s &\nwait\n" % seconds).encode()
        template, _ = directory_template("", "51ee9")
        rc, _, err, took = self.run_script(node_script(template, ["ceph"], {}, 1, len(hang)), stdin=hang)
        # 137: timeout's SIGKILL, KILL_AFTER seconds after its SIGTERM.
        self.assertIn(rc, (124, 137), err)
        self.assertLess(took, 20)
        self.assertEqual(_running(["sleep", seconds]), [])
        self.assert_nothing_left()

    def test_a_lost_connection_ends_the_audit_and_the_directory_goes(self):
        # The controller goes away (its pipes close) while the audit hangs
        # writing nothing: no signal reaches the script, yet within a few
        # heartbeats the audit and what it started end, and the directory goes.
        seconds = str(4000 + os.getpid() % 1000)
        hang = ("#!/bin/sh\nsleep %s &\nwait\n" % seconds).encode()
        template, _ = directory_template("", "1057")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": self.tmp}
        script = node_script(template, ["ceph"], {}, 600, len(hang))
        node = subprocess.Popen(["/bin/sh", "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.dir, env=env)
        node.stdin.write(hang)
        node.stdin.close()
        end = time.monotonic() + 30
        while not _present(["sleep", seconds]) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(_present(["sleep", seconds]), "the audit did not start")
        self.assertEqual(len(os.listdir(self.tmp)), 1)
        node.stdout.close()
        node.stderr.close()
        try:
            node.wait(timeout=30)
        finally:
            if node.poll() is None:
                node.kill()
        self.assertEqual(_running(["sleep", seconds]), [])
        self.assert_nothing_left()

    def test_a_failed_audit_keeps_its_status_and_the_directory_goes(self):
        for status in (1, 2, 3, 126):
            with self.subTest(status=status):
                fails = ("#!/bin/sh\necho 'Error: refused' >&2\nexit %d\n" % status).encode()
                template, _ = directory_template("", "fa11")
                rc, _, err, _ = self.run_script(node_script(template, ["ceph"], {}, 60, len(fails)), stdin=fails)
                self.assertEqual(rc, status)
                self.assertIn("Error: refused", err)
                self.assert_nothing_left()


def _present(argv):
    """True when a process other than a zombie has the command line argv."""
    want = "".join(a + "\0" for a in argv).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == want:
                    with open("/proc/%s/stat" % pid, "rb") as g:
                        if g.read().rsplit(b")", 1)[1].split()[0] != b"Z":
                            return True
        except OSError:
            continue
    return False


def _running(argv):
    """The processes whose command line is argv, after a moment for their
    end (the ones still there are killed)."""
    want = "".join(a + "\0" for a in argv).encode()
    found = []
    for _ in range(50):
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if f.read() != want:
                        continue
                with open("/proc/%s/stat" % pid, "rb") as f:
                    if f.read().rsplit(b")", 1)[1].split()[0] != b"Z":
                        found.append(int(pid))
            except OSError:
                continue
        if not found:
            return []
        time.sleep(0.1)
    for pid in found:
        os.kill(pid, 9)
    return found


class UnpackTest(unittest.TestCase):
    def test_the_controller_unpacks_a_whole_bounded_stream_only(self):
        executable = b"\x7fELF" + bytes(range(256)) * 64
        packed = gzip.compress(executable, 9)
        self.assertEqual(unpack(packed), executable)
        # Two members are one stream, as gzip -dc on the node reads them.
        self.assertEqual(unpack(packed + gzip.compress(b"tail")), executable + b"tail")
        cases = [
            # (the file, what the reason says)
            (packed[:-8], "no whole gzip stream"),
            (packed[:10], "no whole gzip stream"),
            (executable, "no whole gzip stream"),
            (packed + b"garbage", "no whole gzip stream"),
            (b"", "unpacks to nothing"),
            (gzip.compress(b""), "unpacks to nothing"),
        ]
        for data, why in cases:
            with self.subTest(data=data[:12]):
                with self.assertRaises(ValueError) as raised:
                    unpack(data)
                self.assertIn(why, str(raised.exception))
        with mock.patch.object(node_run, "MAX_UNPACKED", len(executable) - 1):
            with self.assertRaises(ValueError) as raised:
                unpack(packed)
            self.assertIn("unpacks to more than", str(raised.exception))
        with mock.patch.object(node_run, "MAX_UNPACKED", len(executable)):
            self.assertEqual(unpack(packed), executable)


    def test_the_size_a_stream_records(self):
        executable = b"\x7fELF" + bytes(range(256)) * 64
        packed = gzip.compress(executable, 9)
        self.assertEqual(packed_size(packed), len(executable))
        records = lambda size: packed[:-4] + size.to_bytes(4, "little")  # noqa: E731
        cases = [
            # (the file, what the reason says)
            (executable, "no gzip stream"),
            (packed[:17], "no gzip stream"),
            (b"", "no gzip stream"),
            (records(0), "records a size of 0 bytes"),
            (records(node_run.MAX_UNPACKED + 1), "records a size of %d bytes" % (node_run.MAX_UNPACKED + 1)),
        ]
        for data, why in cases:
            with self.subTest(data=data[:12]):
                with self.assertRaises(ValueError) as raised:
                    packed_size(data)
                self.assertIn(why, str(raised.exception))


class NodeOptionsTest(NodeScratch):
    def test_timeout_range(self):
        low, high = TIMEOUT_RANGE
        for given, want in [(300, 300), ("300", 300), (low, low), (high, high), (7.0, 7)]:
            with self.subTest(given=given):
                self.assertEqual(check_timeout(given), want)
        for given in (0, -5, high + 1, 4294967296, 2 ** 80, "4294967296", True, 1.5, "soon", None, [], float("inf"),
                      float("nan")):
            with self.subTest(given=given):
                with self.assertRaises(ValueError):
                    check_timeout(given)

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

    def test_settings_become_the_environment(self):
        cases = [
            ({}, {}),
            ({"DESIRED_HUGEPAGES": 1024, "CEPH_TUNED_PROFILE": None}, {"DESIRED_HUGEPAGES": "1024"}),
            ({"REQUIRED_FIREWALL_PORTS": [22, "3300"]}, {"REQUIRED_FIREWALL_PORTS": "22,3300"}),
            ({"REQUIRED_FIREWALL_PORTS": ""}, {"REQUIRED_FIREWALL_PORTS": ""}),
        ]
        for given, want in cases:
            with self.subTest(given=given):
                self.assertEqual(settings_env(given), want)
        for given in ({"PATH": "/tmp"}, {"LD_PRELOAD": "x.so"}, ["DESIRED_HUGEPAGES"], "DESIRED_HUGEPAGES=1"):
            with self.subTest(given=given):
                with self.assertRaises(ValueError):
                    settings_env(given)

    def test_the_group_from_the_inventory(self):
        cases = [
            (["all", "ceph"], "ceph"),
            (["proxmox_ceph", "ceph"], "proxmox-ceph"),
            (["site_a", "samba"], "samba"),
            (["cephs", "el"], ""),
            ([], ""),
        ]
        for groups, want in cases:
            with self.subTest(groups=groups):
                self.assertEqual(inventory_group(groups), want)


if __name__ == "__main__":
    unittest.main()
