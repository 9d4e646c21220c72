# This run's directory on the controller, made here rather than by a module:
# a module on the controller is a Python process of its own, and the run
# directory is one mkdir. The waiver file is checked first, so that a bad
# one stops the run before any node is touched.

from __future__ import annotations

import os
import time

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

from ansible_collections.corvane.audit.plugins.plugin_utils import options
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries, write_version_record
from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import stored_name, write_into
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
    _VALID_ARGS = frozenset(("results_dir", "waivers", "binary", "report_binary", "hosts", "limit"))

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
        # The binaries the run uses: the settings, else the package's, else the collection's own.
        binary, report_binary = find_binaries(checked["corvane_audit_binary"] or "",
                                              checked["corvane_audit_report_binary"] or "")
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
        result.update(changed=False, path=path, ansible_facts={"corvane_audit_run_dir": path})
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
        hosts = targeted_hosts(self._loader, (task_vars or {}).get("groups"), self._task.args.get("hosts"),
                               self._task.args.get("limit"))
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
