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
    and coreutils only, and gzip for the node build (util-linux C(unshare) and C(findmnt) are used
    where they are there).
  - One command on the node makes a private directory with C(mktemp -d), takes the executable from
    its standard input (as Ansible pipelines modules; over a connection that cannot pipeline, the
    connection's file transfer puts it there after a command of its own makes the directory), runs
    it with the group or the check, the settings as its environment and C(-f json -o DIR/report.json),
    standard output and standard error kept apart, under C(timeout) on the node (in a PID namespace
    of its own when the audit runs as root and util-linux C(unshare) is there, so that every process
    it started ends with it; else in the process group of C(timeout)) and a time-out on the
    controller, and removes the directory on every way out, a lost connection included.
  - The executable is the node build (corvane-audit without the remote audit) compressed with gzip
    (C(corvane_audit_node_build), else the package's or the collection's), unless
    C(corvane_audit_binary) names one to send as it is. The controller unpacks the compressed one
    first to learn its size; the node reads no more than the compressed size plus one byte, unpacks
    no more than the executable's size plus one, and refuses a stream of another length, one gzip
    finds damaged or an executable of another size before anything runs (the node's error record
    says which).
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
  - It takes no arguments. Its options are the node's variables of the role corvane.audit.audit's
    C(main) entry point, set per group or host, which it reads itself (templating those alone), checks
    against the role's argument checks (C(roles/audit/meta/argument_specs.yml), the one declaration of
    types, defaults, choices, ranges; C(ansible-doc -t role corvane.audit.audit) shows them) and takes
    the defaults from; a value they refuse ends the node as its node error record. The variables are
    C(corvane_audit_run_dir), C(corvane_audit_binary), C(corvane_audit_node_build), C(corvane_audit_report_binary),
    C(corvane_audit_group), C(corvane_audit_check), C(corvane_audit_settings), C(corvane_audit_timeout)
    and C(corvane_audit_remote_tmp).
  - What the audit wrote to standard error is shown under the node's name, escaped as corvane-audit
    escapes terminal output.
  - Changes nothing on the node (C(changed) is always false). In check mode nothing is copied or run
    and the task is skipped.
author: corvane-audit developers
options: {}
notes:
  - An action plugin; it starts no module on the node.
"""

EXAMPLES = r"""
- name: Audit the node from its corvane_audit_* variables
  corvane.audit.node_audit: {}
  vars:
    corvane_audit_run_dir: /srv/audit/results/20250131T091502Z
    corvane_audit_settings:
      DESIRED_HUGEPAGES: "1024"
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
