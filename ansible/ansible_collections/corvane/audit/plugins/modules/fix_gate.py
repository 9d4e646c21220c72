#!/usr/bin/python
# The documentation of the corvane.audit.fix_gate action; the action runs on
# the controller (plugins/action/fix_gate.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: fix_gate
short_description: A remediation's health gate on one node (ceph health, ctdb status)
version_added: "2.2.0"
description:
  - Runs one shell command on the node over the task's own connection (no Python on the node), which
    runs C(ceph health) where C(ceph) is on its path and C(ctdb status) where C(ctdb) is, each under a
    30 s time-out and cut at 64 KiB.
  - The gate passes when ceph health is one of O(allowed) and every node that ctdb status lists is OK; a
    node with neither passes. With O(wait), the probe is repeated every 5 s until it passes or O(wait)
    seconds have gone.
  - A gate that does not pass fails the task with the status seen, escaped.
author: corvane-audit developers
options:
  allowed:
    description: The ceph health statuses that pass.
    type: list
    elements: str
    required: true
  wait:
    description: Seconds to wait for the gate to pass; 0 to probe once.
    type: int
    default: 0
  stage:
    description: When the gate stands, for its message ("before the batch").
    type: str
    default: ""
notes:
  - An action plugin; it runs on the controller over the node's connection, and starts no module.
"""

EXAMPLES = r"""
- name: Gate before the batch
  corvane.audit.fix_gate:
    allowed: [HEALTH_OK]
    stage: before the batch
"""

RETURN = r"""
seen:
  description: What ceph and ctdb said, escaped.
  type: str
  returned: always
"""
