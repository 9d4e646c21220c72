#!/usr/bin/python
# The documentation of the corvane.audit.node_fix action; the action runs on
# the controller (plugins/action/node_fix.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: node_fix
short_description: Plan, make or undo one node's fixes with corvane-fix
version_added: "2.2.0"
description:
  - Runs corvane-fix on the node over the task's own connection with no Python on the node, as
    corvane.audit.node_audit runs the audit, in one command (a private directory, the executable on its
    standard input, a time-out on the node and on the controller, the directory removed on every way out,
    bounded output, standard error escaped).
  - A dry run (the remediation's plan mode; under check mode too, since it changes nothing) stores
    corvane-fix's document as C(DIR/NAME.plan.json).
  - A fix runs C(corvane-fix --apply --json --record RECORD) with the node's checks; RECORD is in the
    record directory on the node, made root's alone (mode 0700), and a record that exists there already
    stops the fix (it is never replaced). The record comes back as C(DIR/NAME.fix.json) and the outcome
    as C(DIR/NAME.applied.json); the task fails unless every check is PASS after the fix.
  - An undo runs C(corvane-fix --undo RECORD --json) on the record the node kept, only when its SHA-256
    is that of the controller's copy, and stores C(DIR/NAME.undo.json).
  - Each document is read strictly and bounded; its checks must be the node's named ones.
author: corvane-audit developers
options:
  fix:
    description: The remediation's settings, the fact C(__corvane_fix) that corvane.audit.fix_run sets.
    type: dict
    required: true
  checks:
    description: The node's checks to fix; for an undo, the controller's copy of its record.
    type: list
    elements: str
    required: true
notes:
  - An action plugin; it runs on the controller over the node's connection, and starts no module.
"""

EXAMPLES = r"""
- name: Collect the node's plan
  corvane.audit.node_fix:
    fix: "{{ hostvars['localhost'].__corvane_fix }}"
    checks: [disk-io-scheduler]
"""

RETURN = r"""
lines:
  description: The node's plan or outcome, a line per change, escaped.
  type: list
  elements: str
  returned: when corvane-fix gave its document
"""
