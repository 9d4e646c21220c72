# This run's directory on the controller, made here rather than by a module:
# a module on the controller is a Python process of its own, and the run
# directory is one mkdir. The waiver file is checked first, so that a bad
# one stops the run before any node is touched.

from __future__ import annotations

import json
import os
import time

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import (
    find_binaries,
    find_upload,
    write_version_record,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import regular_file_problem, shown, stored_name, write_into
from ansible_collections.corvane.audit.plugins.plugin_utils.node_run import file_identity, read_executable, unpack
from ansible_collections.corvane.audit.plugins.plugin_utils.runs import (
    RETRY_HOSTS,
    RUN_MARKER,
    make_run_dir,
    retry_list,
    run_marker,
    run_path,
    targeted_hosts,
)
from ansible_collections.corvane.audit.plugins.plugin_utils.waivers import check_waivers

# The role's entry point whose variables, without corvane_audit_, are this
# action's arguments.
ENTRY = "run_dir"


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("results_dir", "waivers", "binary", "node_build", "report_binary", "hosts", "limit"))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        names = options.short_names(ENTRY)
        checked, refused = options.validate(ENTRY, {names[k]: v for k, v in self._task.args.items() if k in names})
        if refused:
            result.update(failed=True, changed=False, msg="; ".join(refused))
            return result
        results_dir = checked["corvane_audit_results_dir"]
        if not results_dir:
            raise AnsibleActionFail("results_dir must be a directory on the controller")
        task_vars = task_vars or {}
        # The hosts the nodes' play targets (its pattern, within --limit).
        hosts = targeted_hosts(self._loader, task_vars.get("groups"), self._task.args.get("hosts"),
                               self._task.args.get("limit"))
        why = node_variables_problem(task_vars.get("hostvars"), hosts)
        if why:
            result.update(failed=True, changed=False, msg=why)
            return result
        # The binaries the run uses: the settings, else the package's, else the collection's own.
        binary, report_binary = find_binaries(checked["corvane_audit_binary"] or "",
                                              checked["corvane_audit_report_binary"] or "")
        why, node_build = check_node_build(checked["corvane_audit_node_build"] or "", checked["corvane_audit_binary"] or "")
        if why:
            result.update(failed=True, changed=False, msg=why)
            return result
        waivers = checked["corvane_audit_waivers"]
        if waivers:
            why = check_waivers(report_binary, waivers)
            if why:
                # The reason alone: it is the operator's file, not the action, that failed.
                result.update(failed=True, changed=False, msg=why)
                return result
        # Relative: to the directory ansible-playbook runs in.
        now = time.gmtime()
        path = run_path(results_dir, now)
        # The nodes' actions unpack again only another file than the one checked here.
        result.update(changed=False, path=path, ansible_facts={"corvane_audit_run_dir": path,
                                                               "__corvane_audit_node_build_checked": node_build})
        if self._task.check_mode:
            return result
        try:
            make_run_dir(path)
        except FileExistsError:
            raise AnsibleActionFail("the run directory %s exists already (another run's of the same second)" % path)
        except OSError as e:
            raise AnsibleActionFail("cannot make the run directory %s: %s" % (path, e.strerror or e))
        # Before any node: the run has not ended until the fleet report says
        # so, and until then every host it targets is one to audit again.
        try:
            write_into(path, RUN_MARKER, run_marker(time.strftime("%Y-%m-%dT%H:%M:%SZ", now),
                                                    [stored_name(h) for h in hosts]), hidden=True)
            write_into(path, RETRY_HOSTS, retry_list(hosts)[0], hidden=True)
        except OSError as e:
            raise AnsibleActionFail("cannot mark the run directory %s as not ended: %s" % (path, e.strerror or e))
        # The collector's record of the audit it runs, which the report reads
        # (a binary that is not there is the binaries' check's to report).
        if os.path.lexists(binary):
            try:
                result["audit_version"] = write_version_record(path, binary)
            except (OSError, ValueError) as e:
                raise AnsibleActionFail("cannot record the audit's version in %s: %s" % (path, getattr(e, "strerror", None) or e))
        return result


def check_node_build(node_build, binary):
    """(why the compressed node build the fleet is sent cannot be, or None;
    the file_identity of the file checked, or None when no compressed file
    is sent). Unpacked once here, so that a damaged file stops the run
    before any node rather than failing on every node."""
    path, packed = find_upload(node_build, binary)
    if not packed:
        return None, None
    why = regular_file_problem(path)
    identity = None
    if why is None:
        try:
            identity = file_identity(path)
            unpack(read_executable(path))
        except OSError as e:
            why = "(%s) cannot be read: %s" % (path, e.strerror or e)
        except ValueError as e:
            why = "(%s) cannot be sent: %s" % (path, e)
    return ("corvane_audit_node_build " + why, None) if why else (None, identity)


# Nodes named at most in the message of refused variables; the rest are counted.
SHOWN_NODES = 20


def node_variables_problem(hostvars, hosts):
    """Why the nodes' variables of the main entry point stop the run, or
    None: each node's that the checks refuse, named (its name as JSON, so
    that control characters reach the terminal escaped). All in one task:
    as a loop, each node would cost a task's round of its own, before any
    node starts. The run directory is the run's own, no node's to set."""
    if hostvars is None:
        return None
    run_dir = ("corvane_audit_run_dir",)
    names = [n for n in options.entry_options("main") if n not in run_dir]
    refused = []
    for host in hosts:
        try:
            node = hostvars[host]
            given = {name: node[name] for name in names if name in node}
            _, why = options.validate_node(given, without=run_dir)
        except Exception as e:  # pylint: disable=broad-except
            why = ["its variables cannot be templated: %s" % shown(str(e))]
        if why:
            refused.append("%s: %s" % (json.dumps(host), "; ".join(why)))
    if not refused:
        return None
    more = len(refused) - SHOWN_NODES
    return ("the variables of %d node%s are refused, nothing was run on any node: %s%s"
            % (len(refused), "" if len(refused) == 1 else "s", " | ".join(refused[:SHOWN_NODES]),
               " | and %d more" % more if more > 0 else ""))
