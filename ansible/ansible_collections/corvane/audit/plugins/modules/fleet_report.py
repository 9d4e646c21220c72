#!/usr/bin/python
# The documentation of the corvane.audit.fleet_report action; the action runs
# on the controller (plugins/action/fleet_report.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: fleet_report
short_description: Make the fleet report over a run directory on the controller
version_added: "1.0.0"
description:
  - Runs C(corvane-report --keep-going --fail-on FAIL_ON) over the run directory on the controller,
    started from its argument vector (no shell, no module process), with C(NO_COLOR=1), and returns
    its status and output. An input the report cannot read is a "not audited" row, never a missing
    report. The earlier run directories beside it are its history.
  - The task fails when corvane-report exits with a status other than 0 (the fleet passes
    O(fail_on)) or 1 (it fails O(fail_on)); status 1 is returned as RV(status) for the play to act on.
  - In check mode nothing is run and the task is skipped.
author: corvane-audit developers
  - The options but O(expect_hosts) are the role corvane.audit.audit's variables of its C(report)
    entry point without C(corvane_audit_), checked against the role's argument checks, whose types and
    defaults they have.
options:
  binary:
    description:
      - The corvane-audit executable on the controller; empty for the package's, else the collection's own. It
        locates O(report_binary) when that is empty.
    type: path
    default: ""
  report_binary:
    description: The corvane-report executable on the controller; empty for the one in the directory of O(binary).
    type: str
    default: ""
  waivers:
    description:
      - A waiver file (C(corvane-report --waivers)) for this run and its history alike; unset for none.
    type: path
  run_dir:
    description: The run directory.
    type: path
    required: true
  fail_on:
    description: The level at which corvane-report exits with status 1; a node that was not audited counts unless never.
    type: str
    choices: [never, fail, warn]
    default: never
  junit:
    description: A JUnit file to write; relative to the directory ansible-playbook runs in; empty for none.
    type: str
    default: ""
  prometheus:
    description: A Prometheus textfile to write; empty for none.
    type: str
    default: ""
  html:
    description: An HTML page to write; empty for none.
    type: str
    default: ""
  history_runs:
    description:
      - How many earlier run directories beside O(run_dir) (named by their UTC time, the newest first)
        corvane-report reads as C(--history), so that each finding says since when it stands and the
        page shows the trend; 0 for none.
    type: int
    default: 30
  expect_hosts:
    description:
      - The inventory names of every host the run must hold. They are written to the hidden file
        C(.expected-hosts) in O(run_dir), each as the file name the run stores it under, and passed as
        C(--expect-hosts); a host with neither a document nor a node error record is then a "not audited"
        row (no result collected) and fails the gate. Unset for none.
    type: list
    elements: str
  hosts:
    description:
      - The host pattern of the nodes' play; with O(limit), the hosts the run must hold, as for
        O(expect_hosts) (which wins when both are set). Unset for none.
    type: str
  limit:
    description:
      - The run's C(--limit) (C(ansible_limit)), an C(@FILE) read as Ansible reads it; unset for none.
      - Once the report is made, the hidden file C(.retry-hosts) in O(run_dir) lists the hosts that were not
        audited (an error record or no document), as C(--limit @FILE) reads them, with C(localhost) first;
        the play shows the one command that audits only them again into a new run directory, and the
        marker C(.incomplete) of a run that has not ended is removed.
    type: str
notes:
  - An action plugin; it runs on the controller whatever the host, and starts no module.
"""

EXAMPLES = r"""
- name: Make the fleet report
  corvane.audit.fleet_report:
    report_binary: /usr/bin/corvane-report
    run_dir: /srv/audit/results/20250131T091502Z
    fail_on: fail
    junit: /srv/audit/fleet.xml
    history_runs: 10
  register: report
"""

RETURN = r"""
status:
  description: corvane-report's exit status (0, or 1 when the fleet fails O(fail_on)).
  type: int
  returned: when not in check mode
stdout_lines:
  description: The fleet report as corvane-report printed it, with the nodes' texts escaped as on a terminal.
  type: list
  elements: str
  returned: when not in check mode
stderr_lines:
  description: What corvane-report wrote to standard error.
  type: list
  elements: str
  returned: when not in check mode
"""
