#!/usr/bin/python
# The documentation of the corvane.audit.run_dir action; the action runs on
# the controller (plugins/action/run_dir.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: run_dir
short_description: Make this run's directory on the controller
version_added: "1.0.0"
description:
  - Makes C(RESULTS_DIR/<UTC time>) on the controller (mode 0755, RESULTS_DIR and its parents as
    needed) and sets the fact C(corvane_audit_run_dir) to it. A directory of that name that exists
    already (another run's of the same second) is an error, never shared.
  - First, checks the variables of every host of O(hosts) within O(limit) against the C(main) entry
    point's argument checks, all in this one task; the hosts whose variables are refused are named (as
    JSON) with the reasons, and the task fails before anything else.
  - Then checks O(node_build) and, when O(waivers) is set, the waiver file (it exists, is a regular file and no
    symbolic link, and C(corvane-report --waivers) takes it, over an empty run); a file that fails
    fails the task with the reason (a bad entry with corvane-report's message naming its line), before
    any directory is made.
  - In check mode, checks the waivers, sets the fact and makes nothing.
  - The options are the role corvane.audit.audit's variables of its C(run_dir) entry point without
    C(corvane_audit_), checked against the role's argument checks, whose types and defaults they have.
author: corvane-audit developers
options:
  results_dir:
    description: Where run directories are made; relative to the directory ansible-playbook runs in.
    type: path
    default: results
  waivers:
    description: The fleet report's waiver file on the controller; unset for none.
    type: path
  binary:
    description:
      - The corvane-audit executable on the controller; empty for the package's, else the collection's own. It
        locates O(report_binary) when that is empty.
      - The run directory gets C(.audit-version.json), written atomically, with its C(--version) (without the
        program's name) and its SHA-256, which corvane-report reads as the collector's record of the audit
        version of the run's documents.
    type: path
    default: ""
  node_build:
    description:
      - The compressed node build the nodes are sent; empty for the package's or the collection's own, as the
        role's C(main) entry point finds it (none when O(binary) is set and this is empty).
      - Unpacked once here, before any directory is made; a file that is no regular file, a symbolic link, no
        whole gzip stream or of more than 256 MiB unpacked fails the task, so that no node is sent it.
    type: path
    default: ""
  report_binary:
    description: The corvane-report executable that checks O(waivers); empty for the one in the directory of O(binary).
    type: str
    default: ""
  hosts:
    description:
      - The host pattern of the nodes' play (unset for all); with O(limit), the hosts the run is to audit,
        whose variables are checked.
      - Before any node, the run directory gets the marker C(.incomplete), written atomically, with the run's
        start and those hosts' file names; it stays until the fleet report is made, so that corvane-report
        shows an interrupted run as incomplete. C(.retry-hosts) lists them all for C(--limit @FILE) until the
        report says which were not audited.
    type: str
  limit:
    description: The run's C(--limit) (C(ansible_limit)), an C(@FILE) read as Ansible reads it; unset for none.
    type: str
notes:
  - An action plugin; it runs on the controller whatever the host, and starts no module.
"""

EXAMPLES = r"""
- name: Make this run's directory
  corvane.audit.run_dir:
    results_dir: /srv/audit/results
"""

RETURN = r"""
audit_version:
  description: The record written in the run directory (C(version), C(sha256), C(binary)), when O(binary) is set.
  type: dict
  returned: when binary is set and not in check mode
path:
  description: The run directory (also the fact C(corvane_audit_run_dir)).
  type: str
  returned: always
"""
