# The executables of a run on the controller, and the record of the audit
# the run used.

from __future__ import annotations

import hashlib
import json
import os
import subprocess

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import write_into

# The package's corvane-audit and corvane-fix.
PACKAGE_BINARY = "/usr/bin/corvane-audit"
# The package's node build (corvane-audit without the remote audit),
# compressed with gzip: what the nodes are sent.
PACKAGE_NODE_BUILD = "/usr/lib/corvane-audit/corvane-audit-node.gz"
# The node build's name in the collection's files/ and in a build tree.
NODE_BUILD = "corvane-audit-node.gz"
PACKAGE_FIX = "/usr/bin/corvane-fix"
# The collection's own copies (a release tarball carries the static builds
# in files/, with their SHA-256 in files/SHA256SUMS).
COLLECTION_FILES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "files"))
# The record's name in the run directory; corvane-report reads it there.
VERSION_RECORD = ".audit-version.json"
# What corvane-report accepts of a recorded version, in bytes.
MAX_VERSION = 64
VERSION_TIMEOUT = 30


def find_binaries(binary="", report_binary="", package=PACKAGE_BINARY, files=COLLECTION_FILES):
    """The audit and report executables of a run, in this order: binary when
    it is set; else the package's /usr/bin/corvane-audit when there is one
    (any file at that path, so that a broken one is named, never passed
    over); else the collection's files/corvane-audit when it has one; else
    the package's path (named in the error). The report executable is
    report_binary when set, else corvane-report beside the audit's."""
    binary = _find("corvane-audit", binary, package, files)
    return binary, report_binary or os.path.join(os.path.dirname(binary), "corvane-report")


def find_upload(node_build="", binary="", package=PACKAGE_BINARY, package_node_build=PACKAGE_NODE_BUILD,
                files=COLLECTION_FILES):
    """What the nodes are sent, (path, compressed): node_build when it is
    set (compressed); else binary when it is set, as it is; else the node
    build of the audit executable that find_binaries finds (the package's
    beside the package's, the collection's beside the collection's) when
    that path exists (any file, so that a broken one is named), else that
    executable as it is."""
    if node_build:
        return node_build, True
    if binary:
        return binary, False
    audit, _ = find_binaries(package=package, files=files)
    packed = package_node_build if audit == package else os.path.join(files, NODE_BUILD)
    if os.path.lexists(packed):
        return packed, True
    return audit, False


def find_fix_binary(fix_binary="", package=PACKAGE_FIX, files=COLLECTION_FILES):
    """The corvane-fix executable a remediation puts on the nodes, found as
    the audit's is: fix_binary when set, else the package's, else the
    collection's files/corvane-fix, else the package's path (named in the
    error)."""
    return _find("corvane-fix", fix_binary, package, files)


def _find(name, given, package, files):
    if given:
        return given
    if not os.path.lexists(package) and os.path.lexists(os.path.join(files, name)):
        return os.path.join(files, name)
    return package


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def audit_version(binary):
    """What binary --version says after the program's name ("2.2.0"); raises
    ValueError for a run that fails or says no bounded line of text."""
    try:
        ran = subprocess.run([binary, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=VERSION_TIMEOUT, check=False,
                             env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
    except (OSError, subprocess.SubprocessError) as e:
        raise ValueError("cannot run %s --version: %s" % (binary, getattr(e, "strerror", None) or e)) from e
    lines = ran.stdout.splitlines()
    line = lines[0].decode("utf-8", "replace").strip() if lines else ""
    words = line.split(" ", 1)
    version = words[1].strip() if len(words) == 2 and words[0] == "corvane-audit" else ""
    if ran.returncode != 0 or not version or len(version.encode("utf-8")) > MAX_VERSION or not version.isprintable():
        raise ValueError("%s --version gave no version (status %d): %r" % (binary, ran.returncode, line[:80]))
    return version


def write_version_record(directory, binary):
    """Writes directory/.audit-version.json for binary, atomically (a hidden
    temporary file beside it, renamed): its --version and its SHA-256.
    Returns the record."""
    record = {"version": audit_version(binary), "sha256": sha256_of(binary), "binary": binary}
    write_into(directory, VERSION_RECORD, (json.dumps(record, sort_keys=True) + "\n").encode("utf-8"), hidden=True)
    return record
