# corvane-report over the run directory, started here from its argv rather
# than by the command module: a module on the controller is a Python process
# of its own.

from __future__ import annotations

import os
import subprocess

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    expected_hosts,
    terminal_safe,
    write_into,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.report_display import report_columns, report_text
from ansible_collections.corvane.audit.plugins.plugin_utils.runs import earlier_runs
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import report_env

# The role's entry point whose variables, without corvane_audit_, are this
# action's arguments; expect_hosts is the play's, computed by the role.
ENTRY = "report"
# The list of the run's hosts in the run directory (hidden: not an input).
EXPECTED_HOSTS = ".expected-hosts"

display = Display()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(options.short_names(ENTRY)) | {"expect_hosts"}

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        if self._task.check_mode:
            result.update(skipped=True, changed=False, msg="check mode: no report")
            return result
        names = options.short_names(ENTRY)
        given = {names[k]: v for k, v in self._task.args.items() if k in names}
        checked, refused = options.validate(ENTRY, given)
        if refused:
            result.update(failed=True, changed=False, msg="; ".join(refused))
            return result
        args = {k: checked[v] for k, v in names.items()}
        binary, report_binary, run_dir = args["binary"], args["report_binary"], args["run_dir"]
        # The settings, else the package's, else the collection's own, as for the nodes.
        binary, report_binary = find_binaries(binary or "", report_binary or "")
        if not isinstance(run_dir, str) or not os.path.isdir(run_dir):
            result.update(failed=True, changed=False, msg="run_dir must be the run directory on the controller")
            return result
        argv = [report_binary, "--keep-going", "--fail-on", args["fail_on"]]
        if args["waivers"]:
            # The file the first play checked; for this run and its history alike.
            argv += ["--waivers", os.path.abspath(args["waivers"])]
        for option in ("junit", "prometheus", "html"):
            if args[option]:
                # Relative: to the directory ansible-playbook runs in.
                argv += ["--" + option, os.path.realpath(args[option])]
        # --history=PATH: a path is never taken for an option.
        argv += ["--history=" + path for path in earlier_runs(run_dir, args["history_runs"])]
        hosts = self._task.args.get("expect_hosts")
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
        env = report_env()
        # The matrix as wide as the controller's terminal allows.
        columns = report_columns(os.environ)
        if columns:
            env["COLUMNS"] = columns
        try:
            ran = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, check=False)
        except OSError as e:
            display.display("Results of this run: %s" % terminal_safe(run_dir))
            raise AnsibleActionFail("cannot run %s: %s" % (report_binary, e.strerror or e))
        # The report written to a pipe holds the nodes' texts as they are:
        # escaped here, as corvane-report escapes them on a terminal.
        stdout = terminal_safe(ran.stdout)
        stderr = terminal_safe(ran.stderr)
        # "status", not "rc": Ansible fails a task whose result has an rc other than 0.
        # Shown as written, a line per line: the callback would show the
        # result as JSON, and a warning would be re-wrapped.
        display.display(report_text(stdout, stderr, self._inventory_addresses(hosts or [], task_vars), run_dir))
        result.update(changed=False, status=ran.returncode, cmd=argv, stdout=stdout, stderr=stderr,
                      stdout_lines=stdout.splitlines(), stderr_lines=stderr.splitlines())
        if ran.returncode not in (0, 1):
            result.update(failed=True, msg="corvane-report exited with status %d: %s"
                          % (ran.returncode, stderr.strip()))
        return result

    def _inventory_addresses(self, hosts, task_vars):
        """Each host's ansible_host (None where it has none or it cannot
        be templated), for the notes that only restate the inventory."""
        hostvars = (task_vars or {}).get("hostvars") or {}
        found = {}
        for host in hosts:
            try:
                address = self._templar.template(hostvars[host].get("ansible_host"))
            except Exception:  # pylint: disable=broad-except
                address = None
            found[host] = address if isinstance(address, str) else None
        return found
