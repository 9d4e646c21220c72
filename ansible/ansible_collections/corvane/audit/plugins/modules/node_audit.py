#!/usr/bin/python
# The documentation of the corvane.audit.node_audit action; the action runs
# on the controller (plugins/action/node_audit.py) and has no module code.

from __future__ import annotations

DOCUMENTATION = r"""
module: node_audit
short_description: Audit one node with corvane-audit and store its document
version_added: "1.0.0"
description:
  - Runs the whole audit of the node over the task's own connection (inventory, SSH settings,
    bastions and become as Ansible has them) with no Python on the node, which needs a POSIX shell
    and coreutils only (util-linux C(unshare) and C(findmnt) are used where they are there).
  - One command on the node makes a private directory with C(mktemp -d), takes the executable from
    its standard input (as Ansible pipelines modules; over a connection that cannot pipeline, the
    connection's file transfer puts it there after a command of its own makes the directory), runs
    it with the group or the check, the settings as its environment and C(-f json -o DIR/report.json),
    standard output and standard error kept apart, under C(timeout) on the node (in a PID namespace
    of its own when the audit runs as root and util-linux C(unshare) is there, so that every process
    it started ends with it; else in the process group of C(timeout)) and a time-out on the
    controller, and removes the directory on every way out, a lost connection included.
  - On the controller, checks the document with C(corvane-report) and stores it as
    C(RUN_DIR/NAME.json); a node that gives no document, or one that C(corvane-report) rejects, gets
    C(RUN_DIR/NAME.error.json), a node error record C({"host", "stage", "error", "time"}), and the task
    fails with the reason. NAME is the inventory name with C(%), C(/), control characters and a leading
    dot percent-encoded, and so is the first dash of a name shaped like a default report name
    (C(audit-YYYYMMDD-HHMMSS)); a name that cannot be a file name gets a record under C(unnamed-host-HASH).
  - Any failure of the action itself is the node's record too (the exception's type and message), so
    that no node is missing from the fleet report.
  - Over an C(ssh) connection, each SSH client of the node (the run, and the clean-up of a node that
    did not finish, 10 s) runs in a process group of its own under a guard that ends the group at the
    deadline (the time-out plus 30 s), when the task's process goes, or when the node's standard output
    and error pass 64 MiB together (the node is then "output too large"); the task ends at the latest
    about the time-out plus 45 s after it started. The SSH master it leaves is stopped after the task.
  - The node's standard error is cut at 64 KiB with corvane-report's marker; all that is shown or
    returned is escaped as corvane-report escapes a terminal's text.
  - An option the task does not give comes from the node's variable C(corvane_audit_OPTION) (the
    variables of the role corvane.audit.audit, set per group or host), else from its default here; so
    a task with no arguments audits the node as the role would.
  - What the audit wrote to standard error is shown under the node's name, escaped as corvane-audit
    escapes terminal output.
  - Changes nothing on the node (C(changed) is always false). In check mode nothing is copied or run
    and the task is skipped.
author: corvane-audit developers
options:
  binary:
    description:
      - The corvane-audit executable on the controller (a static build).
      - It and O(report_binary) must be regular, executable files and no symbolic links; the node's own
        values are checked as the controller's are.
    type: path
    default: /usr/bin/corvane-audit
  report_binary:
    description:
      - The corvane-report executable on the controller, which checks the document.
      - Empty for C(corvane-report) in the directory of O(binary).
    type: str
    default: ""
  run_dir:
    description: The run directory on the controller; it must exist. Required, as an argument or C(corvane_audit_run_dir).
    type: path
  group:
    description:
      - The audit group; ignored when O(check) is set.
      - Empty for the node's first inventory group that names one (C(ceph), C(proxmox-ceph) or
        C(proxmox_ceph), C(samba)); a node in none of them, without O(check), gets an error record.
    type: str
    default: ""
  check:
    description: One check id instead of a group.
    type: str
    default: ""
  settings:
    description: The checks' settings, passed to the audit as environment variables.
    type: dict
    default: {}
    suboptions:
      REQUIRED_FIREWALL_PORTS:
        description: Comma-separated ports for the firewall-ports check; empty means none.
        type: str
      DESIRED_HUGEPAGES:
        description: Target for the hugepages check.
        type: str
      CEPH_TUNED_PROFILE:
        description: Expected tuned profile.
        type: str
  timeout:
    description: Seconds the audit may run on the node before it is stopped; from 1 to 86400.
    type: int
    default: 300
  remote_tmp:
    description: Where the private directory is made on the node; empty for the node's C(TMPDIR) or C(/tmp).
    type: str
    default: ""
notes:
  - An action plugin; it starts no module on the node.
"""

EXAMPLES = r"""
- name: Audit the node as the role would, from its corvane_audit_* variables
  corvane.audit.node_audit: {}

- name: Audit the node
  corvane.audit.node_audit:
    binary: /usr/bin/corvane-audit
    report_binary: /usr/bin/corvane-report
    run_dir: /srv/audit/results/20250131T091502Z
    group: ceph
    settings:
      DESIRED_HUGEPAGES: "1024"
    timeout: 300
"""

RETURN = r"""
path:
  description: The file written in the run directory (the document or the node error record).
  type: str
  returned: always
stage:
  description: Why the node has no document (unreachable, timeout, failed).
  type: str
  returned: failure
stderr_lines:
  description: What the audit wrote to standard error, escaped for a terminal.
  type: list
  elements: str
  returned: when the audit wrote to standard error
"""
