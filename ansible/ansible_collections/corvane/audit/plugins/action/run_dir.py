# This run's directory on the controller, made here rather than by a module:
# a module on the controller is a Python process of its own, and the run
# directory is one mkdir.

from __future__ import annotations

import os
import time

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import write_version_record


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("results_dir", "binary"))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super().run(tmp, task_vars)
        results_dir = self._task.args.get("results_dir")
        if not isinstance(results_dir, str) or not results_dir:
            raise AnsibleActionFail("results_dir must be a directory on the controller")
        # Relative: to the directory ansible-playbook runs in.
        path = os.path.join(os.path.realpath(results_dir), time.strftime("%Y%m%dT%H%M%SZ", time.gmtime()))
        result.update(changed=False, path=path, ansible_facts={"corvane_audit_run_dir": path})
        if self._task.check_mode:
            return result
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            # Not makedirs: a run of the same second must not share it.
            os.mkdir(path, 0o755)
            os.chmod(path, 0o755)
        except FileExistsError:
            raise AnsibleActionFail("the run directory %s exists already (another run's of the same second)" % path)
        except OSError as e:
            raise AnsibleActionFail("cannot make the run directory %s: %s" % (path, e.strerror or e))
        # The collector's record of the audit it runs, which the report reads.
        binary = self._task.args.get("binary")
        if binary:
            try:
                result["audit_version"] = write_version_record(path, binary)
            except (OSError, ValueError) as e:
                raise AnsibleActionFail("cannot record the audit's version in %s: %s" % (path, getattr(e, "strerror", None) or e))
        return result
