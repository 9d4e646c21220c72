#!/usr/bin/python
# The documentation of the corvane.audit.fix_run action; the action runs on
# the controller (plugins/action/fix_run.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: fix_run
short_description: A remediation's steps on the controller
version_added: "2.2.0"
description:
  - O(step=select) checks the variables of the role corvane.audit.audit's C(remediate) entry point (read from
    the play's variables, checked against the role's argument checks), the binaries and the waivers; runs
    C(corvane-report --keep-going -f json) over C(corvane_audit_fix_run) with the waivers and selects, for
    each of O(hosts), its unwaived FAIL and WARN findings of C(corvane_audit_fix_checks). A document speaks
    for the host its file is named for alone, whatever host it names. With C(corvane_audit_fix_undo), the
    hosts with a record in that remediation's run directory are selected instead. Makes this remediation's
    run directory below C(corvane_audit_fix_results_dir) (in check mode too, for the plans) and, when it
    changes nodes, the run directory of their audit after the fix beside the audit run's; sets the fact
    C(__corvane_fix).
  - O(step=summary) shows the fleet's plan, or what was changed or restored, from the nodes' files in the
    run directory, every node text escaped as corvane-report escapes a terminal's text.
  - O(step=verify) reads the node's audit after the fix with corvane-report and fails unless each of
    O(checks) is PASS there.
author: corvane-audit developers
options:
  step:
    description: The step.
    type: str
    required: true
    choices: [select, summary, verify]
  hosts:
    description: The inventory hosts that may be touched (O(step=select)).
    type: list
    elements: str
  fix:
    description: The remediation's settings, the fact C(__corvane_fix) (O(step=summary), O(step=verify)).
    type: dict
  checks:
    description: The node's fixed checks (O(step=verify)).
    type: list
    elements: str
notes:
  - An action plugin; it runs on the controller whatever the host, and starts no module.
"""

EXAMPLES = r"""
- name: Check the settings and select the findings
  corvane.audit.fix_run:
    step: select
    hosts: "{{ query('ansible.builtin.inventory_hostnames', 'all') }}"
"""

RETURN = r"""
targets:
  description: Each selected host with its checks to fix (O(step=select)).
  type: dict
  returned: with step=select
"""
