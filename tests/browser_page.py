#!/usr/bin/env python3
"""Loads one local page in headless Chromium and prints, as one JSON object,
what the browser did: every network request, console messages, script
exceptions, and the value of a probe script evaluated once the page loaded.

Usage: browser_page.py PAGE PROBE.js

Talks the DevTools protocol over --remote-debugging-pipe (fd 3 commands,
fd 4 replies, NUL-separated JSON). The browser runs with a new empty
profile in a network namespace of its own, is killed afterwards, also on
failure, and the whole run is bounded in time. Exit status 77 when Chromium is not installed.
"""
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
DEADLINE_SECONDS = 60
FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-extensions", "--disable-default-apps", "--mute-audio", "--window-size=1280,900",
]


def network_namespace():
    """The command prefix that starts Chromium in a network namespace of its
    own, with not even loopback up: the page is a local file, so nothing the
    browser might try on its own (updates, safe browsing, DNS prefetch) can
    leave the process. unshare execs Chromium, so the process group stays."""
    if os.geteuid() == 0:
        return ["/usr/bin/unshare", "--net", "--"]
    return ["/usr/bin/unshare", "--user", "--map-current-user", "--net", "--"]


class Browser:
    def __init__(self, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        # Above 4, so that the dup2 onto 3 and 4 in the child never clobbers them.
        keep = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in (to_child_r, from_child_w)]
        os.close(to_child_r)
        os.close(from_child_w)

        def wire():
            os.dup2(keep[0], 3)
            os.dup2(keep[1], 4)

        self.proc = subprocess.Popen(
            [*network_namespace(), CHROMIUM, *FLAGS, "--remote-debugging-pipe", f"--user-data-dir={profile}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire, close_fds=False, start_new_session=True)
        for fd in keep:
            os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + DEADLINE_SECONDS

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)

    def _message(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("Chromium did not answer in time")
            ready, _, _ = select.select([self.from_child], [], [], left)
            if ready:
                chunk = os.read(self.from_child, 1 << 20)
                if not chunk:
                    raise EOFError("Chromium closed the DevTools pipe")
                self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for(self, method):
        for i, event in enumerate(self.events):
            if event["method"] == method:
                return self.events.pop(i)
        while True:
            event = self._message()
            if event.get("method") == method:
                return event
            if "method" in event:
                self.events.append(event)


def run(page, probe):
    profile = tempfile.mkdtemp(prefix="corvane-chromium-")
    browser = Browser(profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Network", "Page", "Runtime", "Log"):
            browser.call(f"{domain}.enable", session=session)
        browser.events.clear()  # about:blank's own events
        url = "file://" + os.path.abspath(page)
        browser.call("Page.navigate", {"url": url}, session=session)
        browser.wait_for("Page.loadEventFired")
        value = browser.call("Runtime.evaluate", {"expression": probe, "returnByValue": True}, session=session)
        if "exceptionDetails" in value:
            raise RuntimeError(f"probe failed: {value['exceptionDetails']}")
        events = [e for e in browser.events if e.get("sessionId") == session]
        return {
            "url": url,
            "requests": [e["params"]["request"]["url"] for e in events if e["method"] == "Network.requestWillBeSent"],
            "console": [" ".join(str(a.get("value", a.get("description", ""))) for a in e["params"]["args"])
                        for e in events if e["method"] == "Runtime.consoleAPICalled"],
            "log": [e["params"]["entry"]["text"] for e in events if e["method"] == "Log.entryAdded"],
            "exceptions": [e["params"]["exceptionDetails"].get("text", "") for e in events
                           if e["method"] == "Runtime.exceptionThrown"],
            "probe": value["result"].get("value"),
        }
    finally:
        browser.kill()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    if not os.access(CHROMIUM, os.X_OK):
        print(f"{CHROMIUM} is not installed: skipped", file=sys.stderr)
        return 77
    with open(sys.argv[2], encoding="utf-8") as f:
        probe = f.read()
    json.dump(run(sys.argv[1], probe), sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
