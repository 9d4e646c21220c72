# Stores a node's audit document on the controller: checks that the text is
# an audit document (a JSON object with a "results" list), writes it byte for
# byte to PATH (a new file, renamed into place, mode 0644) and shows what the
# audit wrote to standard error in the play's output, line by line, under
# the node's name.
# An action plugin: it runs inside the controller's worker for the task, so
# storing a document starts no module, no interpreter and no connection.

import json
import os
import tempfile

from ansible import constants as C
from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_bytes
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

display = Display()


def audit_document(text):
    """Whether text is a JSON audit document."""
    try:
        doc = json.loads(text)
    except ValueError:
        return False
    return isinstance(doc, dict) and isinstance(doc.get("results"), list)


def write_new(path, data):
    """Writes data to path through a temporary file in the same directory."""
    directory = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(prefix=".corvane-store.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, 0o644)
        os.rename(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("path", "document", "stderr"))

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        path = args.get("path")
        document = args.get("document")
        stderr = args.get("stderr") or ""
        if not isinstance(path, str) or not path:
            raise AnsibleActionFail("path must name the file to write")
        if not isinstance(document, str) or not audit_document(document):
            raise AnsibleActionFail("standard output is not a JSON audit document")
        try:
            write_new(path, to_bytes(document, errors="surrogate_or_strict"))
        except OSError as e:
            raise AnsibleActionFail("cannot write %s: %s" % (path, e.strerror or e))
        result.update(changed=False, path=path)
        if stderr.strip():
            # Shown as written: warnings would be re-wrapped to the terminal's width.
            lines = stderr.rstrip("\n").split("\n")
            host = (task_vars or {}).get("inventory_hostname", "")
            display.display("corvane-audit on %s wrote to standard error:\n%s"
                            % (host, "\n".join("    " + line for line in lines)), color=C.COLOR_WARN)
            result["stderr_lines"] = lines
        return result
