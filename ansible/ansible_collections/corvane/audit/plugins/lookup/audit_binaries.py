# The executables of a run on the controller: corvane_audit_binary, else the
# package's, else the collection's own (plugin_utils/binaries.py).

from __future__ import annotations

from ansible.errors import AnsibleLookupError
from ansible.plugins.lookup import LookupBase
from ansible_collections.corvane.audit.plugins.plugin_utils.binaries import find_binaries

DOCUMENTATION = r"""
name: audit_binaries
short_description: The corvane-audit and corvane-report executables of a run on the controller
version_added: "2.2.0"
description:
  - Returns the audit executable and the report executable, in that order.
  - The audit executable is the first of C(corvane_audit_binary) when it is set, the package's
    C(/usr/bin/corvane-audit) when that path exists, and the collection's own C(files/corvane-audit) (a
    release tarball carries it); with none of them, the package's path.
  - The report executable is C(corvane_audit_report_binary) when set, else C(corvane-report) beside the
    audit executable.
author: corvane-audit developers
options:
  _terms:
    description: C(corvane_audit_binary) and C(corvane_audit_report_binary) (either may be empty).
    type: list
    elements: str
    required: false
"""

EXAMPLES = r"""
- name: Show the executables of the run
  ansible.builtin.debug:
    msg: "{{ query('corvane.audit.audit_binaries', corvane_audit_binary, corvane_audit_report_binary) }}"
"""

RETURN = r"""
_raw:
  description: The audit executable, then the report executable.
  type: list
  elements: str
"""


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        terms = list(terms or [])
        if len(terms) > 2 or any(not isinstance(t, str) for t in terms):
            raise AnsibleLookupError("audit_binaries takes the audit and the report executable, each a string")
        terms += [""] * (2 - len(terms))
        return list(find_binaries(terms[0], terms[1]))
