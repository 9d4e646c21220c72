#!/usr/bin/python3
# An audit that ran out of time keeps running on the node when Ansible gives
# up on it: this ends it and the tools it started, found by their working
# directory, which is the audit's private temporary directory (a task time-out
# only stops the controller's side).

DOCUMENTATION = r"""
module: corvane_audit_stop
short_description: Stop the processes working in a directory
description:
  - Sends SIGTERM to every process whose working directory is PATH or below
    it, waits up to GRACE seconds, then sends SIGKILL to those left.
  - Linux only (reads /proc). Needs the rights to signal those processes.
options:
  path:
    description: The directory.
    type: path
    required: true
  grace:
    description: Seconds between SIGTERM and SIGKILL.
    type: float
    default: 2
"""

RETURN = r"""
stopped:
  description: The process ids that were signalled.
  type: list
  elements: int
  returned: always
"""

import os
import signal
import time

from ansible.module_utils.basic import AnsibleModule


def working_in(top):
    """Process ids (other than this one) whose working directory is top or below."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry)
        except OSError:
            continue  # gone, or a kernel thread
        if cwd.endswith(" (deleted)"):
            cwd = cwd[: -len(" (deleted)")]
        if cwd == top or cwd.startswith(top + "/"):
            found.append(int(entry))
    return found


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def main():
    module = AnsibleModule(
        argument_spec=dict(path=dict(type="path", required=True), grace=dict(type="float", default=2.0)),
        supports_check_mode=True,
    )
    top = os.path.realpath(module.params["path"])
    pids = working_in(top)
    if module.check_mode or not pids:
        module.exit_json(changed=False, stopped=pids)
    signal_all(pids, signal.SIGTERM)
    deadline = time.monotonic() + module.params["grace"]
    while working_in(top) and time.monotonic() < deadline:
        time.sleep(0.05)
    signal_all(working_in(top), signal.SIGKILL)
    module.exit_json(changed=True, stopped=pids)


if __name__ == "__main__":
    main()
