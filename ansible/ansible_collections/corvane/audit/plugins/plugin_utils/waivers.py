# The fleet report's waiver file on the controller (corvane_audit_waivers),
# checked before any node is touched: the file itself, and its entries by
# corvane-report's own rules (the report reads it over an empty run).

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import cut_text, regular_file_problem, terminal_safe


def report_env():
    """The environment corvane-report runs with on the controller."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "NO_COLOR": "1"}


def waiver_file_problem(path):
    """Why path cannot be the waiver file, or None: it must exist and be a
    regular file, named as itself (no symbolic link, whatever it points at)."""
    return regular_file_problem(path)


def check_waivers(report_binary, path, scratch=None):
    """None when corvane-report takes path as its waiver file, else why not:
    the file's problem, or corvane-report's own line naming the entry (its
    line and byte), escaped for a terminal. The report runs over an empty
    directory, so that the waivers alone decide its status."""
    why = waiver_file_problem(path)
    if why:
        return "corvane_audit_waivers " + why
    empty = tempfile.mkdtemp(prefix="corvane-waivers.", dir=scratch)
    try:
        ran = subprocess.run([report_binary, "-f", "json", "--fail-on", "never", "--waivers", path, empty],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=report_env(), check=False)
    except OSError as e:
        return "cannot check corvane_audit_waivers with %s: %s" % (report_binary, e.strerror or e)
    finally:
        shutil.rmtree(empty, ignore_errors=True)
    if ran.returncode == 0:
        return None
    text = terminal_safe(cut_text(ran.stderr)).strip()
    return "corvane_audit_waivers: %s" % (text or "corvane-report exited with status %d" % ran.returncode)
