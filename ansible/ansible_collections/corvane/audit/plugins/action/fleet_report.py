# corvane-report over the run directory, started here from its argv rather
# than by the command module: a module on the controller is a Python process
# of its own.

from __future__ import annotations

import os
import shlex
import subprocess

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import (
    expected_hosts,
    stored_name,
    terminal_safe,
    write_into,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.report_display import report_columns, report_text
from ansible_collections.corvane.audit.plugins.plugin_utils.runs import (
    RETRY_HOSTS,
    RUN_MARKER,
    earlier_runs,
    retry_list,
    targeted_hosts,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import report_env

# The role's entry point whose variables, without corvane_audit_, are this
# action's arguments; expect_hosts is the play's, computed by the role.
ENTRY = "report"
# The list of the run's hosts in the run directory (hidden: not an input).
EXPECTED_HOSTS = ".expected-hosts"

display = Display()


def audited(run_dir, host):
    """True when the run holds the host's document and no error record."""
    stem = os.path.join(run_dir, stored_name(host))
    return os.path.isfile(stem + ".json") and not os.path.lexists(stem + ".error.json")


def _take_marker(run_dir):
    """Removes the run's marker of a run that has not ended; returns its
    content (None when there was none)."""
    path = os.path.join(run_dir, RUN_MARKER)
    try:
        with open(path, "rb") as f:
            content = f.read()
        os.unlink(path)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise AnsibleActionFail("cannot end the run in %s: %s" % (run_dir, e.strerror or e))
    return content


def _put_back(run_dir, marker):
    """The marker again, for a run whose report was not made."""
    if marker is not None:
        try:
            write_into(run_dir, RUN_MARKER, marker, hidden=True)
        except OSError as e:
            display.warning("cannot mark %s as not ended again: %s" % (terminal_safe(run_dir), e.strerror or e))


def retry_command(task_vars, retry_file):
    """The one command that audits the listed hosts again: this run's
    inventory, the collection's playbook, the list as its limit."""
    argv = ["ansible-playbook"]
    for source in (task_vars or {}).get("ansible_inventory_sources") or []:
        argv += ["-i", source]
    # Into a new run directory beside this one, whose history this run is.
    argv += ["corvane.audit.fleet", "-e", "corvane_audit_results_dir=" + os.path.dirname(os.path.dirname(retry_file)),
             "--limit", "@" + retry_file]
    return " ".join(shlex.quote(a) for a in argv)


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(options.short_names(ENTRY)) | {"expect_hosts", "hosts", "limit"}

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
        if hosts is None and "hosts" in self._task.args:
            hosts = targeted_hosts(self._loader, (task_vars or {}).get("groups"), self._task.args["hosts"],
                                   self._task.args.get("limit"))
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
        # Every node has ended: the hosts not audited are the run's list to
        # audit again, and the marker of a run that has not ended goes for
        # the report, which would show the run incomplete; it is put back
        # when the report is not made.
        again, left_out = self._retry_list(run_dir, hosts or [])
        marker = _take_marker(run_dir)
        try:
            ran = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env, check=False)
        except OSError as e:
            _put_back(run_dir, marker)
            display.display("Results of this run: %s" % terminal_safe(run_dir))
            raise AnsibleActionFail("cannot run %s: %s" % (report_binary, e.strerror or e))
        except BaseException:
            _put_back(run_dir, marker)
            raise
        if ran.returncode not in (0, 1):
            _put_back(run_dir, marker)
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
        result.update(retry_hosts=again, retry_file=os.path.join(run_dir, RETRY_HOSTS))
        if again:
            display.display("Audit again only the %d host%s not audited, into a new run directory:\n  %s"
                            % (len(again), "" if len(again) == 1 else "s",
                               terminal_safe(retry_command(task_vars, os.path.join(run_dir, RETRY_HOSTS)))))
        if left_out:
            display.warning("not in %s, as Ansible would read them as other names: %s; audit them with --limit"
                            % (RETRY_HOSTS, ", ".join(terminal_safe(repr(h)) for h in left_out)))
        return result

    @staticmethod
    def _retry_list(run_dir, hosts):
        """Writes the run's list of the hosts to audit again: those with no
        document or with an error record. Returns them, and those the list
        cannot hold."""
        again = [h for h in hosts if not audited(run_dir, h)]
        data, left_out = retry_list(again)
        try:
            write_into(run_dir, RETRY_HOSTS, data, hidden=True)
        except OSError as e:
            raise AnsibleActionFail("cannot write the run's list of hosts to audit again: %s" % (e.strerror or e))
        return again, left_out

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
