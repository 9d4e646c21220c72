# corvane-report over the run directory, started here from its argv rather
# than by the command module: a module on the controller is a Python process
# of its own.

from __future__ import annotations

import os
import re
import subprocess

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    expected_hosts,
    terminal_safe,
    write_into,
)

FAIL_ON = ("never", "fail", "warn")
RUN_NAME = re.compile(r"^[0-9]{8}T[0-9]{6}Z$")


# The list of the run's hosts in the run directory (hidden: not an input).
EXPECTED_HOSTS = ".expected-hosts"


def earlier_runs(run_dir, count):
    """The newest count run directories beside run_dir that are older than
    it, oldest first: their names are UTC times, so name order is time
    order, and a directory named after this run's time is no history of it."""
    if count <= 0:
        return []
    parent, own = os.path.split(os.path.normpath(run_dir))
    try:
        names = os.listdir(parent)
    except OSError:
        return []
    runs = sorted(n for n in names if RUN_NAME.match(n) and (not RUN_NAME.match(own) or n < own)
                  and n != own and os.path.isdir(os.path.join(parent, n))
                  and not os.path.islink(os.path.join(parent, n)))
    return [os.path.join(parent, n) for n in runs[-count:]]


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("report_binary", "run_dir", "fail_on", "junit", "prometheus", "html", "history_runs",
                             "expect_hosts"))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        if self._task.check_mode:
            result.update(skipped=True, changed=False, msg="check mode: no report")
            return result
        args = self._task.args
        report_binary, run_dir = args.get("report_binary"), args.get("run_dir")
        fail_on = args.get("fail_on") or "never"
        if not report_binary or not run_dir:
            raise AnsibleActionFail("report_binary and run_dir are required")
        if fail_on not in FAIL_ON:
            raise AnsibleActionFail("fail_on must be one of %s, not %r" % (", ".join(FAIL_ON), fail_on))
        argv = [report_binary, "--keep-going", "--fail-on", fail_on]
        for option in ("junit", "prometheus", "html"):
            if args.get(option):
                # Relative: to the directory ansible-playbook runs in.
                argv += ["--" + option, os.path.realpath(args[option])]
        try:
            history_runs = int(args.get("history_runs", 30))
        except (TypeError, ValueError):
            raise AnsibleActionFail("history_runs must be a number, not %r" % args.get("history_runs"))
        # --history=PATH: a path is never taken for an option.
        argv += ["--history=" + path for path in earlier_runs(run_dir, history_runs)]
        hosts = args.get("expect_hosts")
        if hosts is not None:
            if not isinstance(hosts, (list, tuple)) or not all(isinstance(h, str) for h in hosts):
                raise AnsibleActionFail("expect_hosts must be a list of inventory names")
            # Every host the nodes' play targeted, so that one whose task
            # left neither a document nor a record is a row all the same.
            if hosts:
                try:
                    write_into(run_dir, EXPECTED_HOSTS, expected_hosts(hosts), hidden=True)
                except OSError as e:
                    raise AnsibleActionFail("cannot write the run's list of hosts: %s" % (e.strerror or e))
                argv.append("--expect-hosts=" + os.path.join(run_dir, EXPECTED_HOSTS))
        argv.append(run_dir)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_COLOR": "1"}
        try:
            ran = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, check=False)
        except OSError as e:
            raise AnsibleActionFail("cannot run %s: %s" % (report_binary, e.strerror or e))
        # The report written to a pipe holds the nodes' texts as they are:
        # escaped here, as corvane-report escapes them on a terminal.
        stdout = terminal_safe(ran.stdout)
        stderr = terminal_safe(ran.stderr)
        # "status", not "rc": Ansible fails a task whose result has an rc other than 0.
        result.update(changed=False, status=ran.returncode, cmd=argv, stdout=stdout, stderr=stderr,
                      stdout_lines=stdout.splitlines(), stderr_lines=stderr.splitlines())
        if ran.returncode not in (0, 1):
            result.update(failed=True, msg="corvane-report exited with status %d: %s"
                          % (ran.returncode, stderr.strip()))
        return result
