# A remediation's health gate on one node, over the task's own connection
# (no Python on the node): what ceph health and ctdb status say, where the
# node has them, polled up to a time-out. The task fails with the status
# seen when the gate does not pass, which stops the rollout before any
# further change.

from __future__ import annotations

import time

from ansible.errors import AnsibleActionFail, AnsibleConnectionFailure
from ansible.module_utils.common.text.converters import to_text
from ansible.utils.display import Display

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import shown, terminal_safe
from ansible_collections.corvane.audit.plugins.plugin_utils.node_command import NodeCommand
from ansible_collections.corvane.audit.plugins.plugin_utils.remediation import GATE_PROBE, gate_verdict

display = Display()

# Seconds one probe may take: ceph and ctdb each have 30 s on the node.
PROBE_DEADLINE = 75
# Seconds between two probes while the gate waits.
POLL_INTERVAL = 5


class ActionModule(NodeCommand):
    _VALID_ARGS = frozenset(("allowed", "wait", "stage"))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = False
        result = super().run(tmp, task_vars)
        allowed = self._task.args.get("allowed")
        wait = self._task.args.get("wait", 0)
        if isinstance(wait, str) and wait.isdigit():
            wait = int(wait)
        stage = self._task.args.get("stage", "")
        host = (task_vars or {}).get("inventory_hostname", "")
        if not isinstance(allowed, list) or not allowed or isinstance(wait, bool) or not isinstance(wait, int):
            raise AnsibleActionFail("allowed must be a list of ceph health statuses and wait a number of seconds")
        end = time.monotonic() + wait
        try:
            while True:
                try:
                    ran, verdict = self._exec(GATE_PROBE, time.time() + PROBE_DEADLINE)
                except AnsibleConnectionFailure as e:
                    result.update(unreachable=True, changed=False, msg="unreachable: " + shown(str(e)))
                    return result
                if verdict and verdict.get("stopped"):
                    good, seen = False, "the probe of ceph and ctdb did not finish (%s)" % verdict["stopped"]
                elif ran["rc"] != 0:
                    good, seen = False, "the probe of ceph and ctdb failed (status %d)" % ran["rc"]
                else:
                    good, seen = gate_verdict(to_text(ran["stdout"], errors="surrogateescape"), allowed)
                if good or time.monotonic() + POLL_INTERVAL > end:
                    break
                time.sleep(POLL_INTERVAL)
        finally:
            self._end_clients()
            self._end_master()
        result.update(changed=False, seen=seen)
        if not good:
            result.update(failed=True, msg="the gate %s does not pass: %s%s; the rollout stops before any further "
                          "change" % (stage, seen, " (waited %d s)" % wait if wait else ""))
        else:
            result["msg"] = "the gate %s passes: %s" % (stage, seen)
            display.display("%s: %s" % (terminal_safe(host), result["msg"]))
        return result
