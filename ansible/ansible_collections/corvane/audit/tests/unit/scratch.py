# What the collection's unit tests share: a test with a private directory
# of its own, removed afterwards, and files written into it.

from __future__ import annotations

import os
import shutil
import tempfile
import unittest


class Scratch(unittest.TestCase):
    """A test case with self.dir, a fresh directory of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corvane-unit.")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, text, mode=None):
        """Writes text as self.path(name), with mode when given; returns the path."""
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def script(self, name, body):
        """An executable shell script of this body; returns its path."""
        return self.write(name, "#!/bin/sh\n" + body + "\n", 0o755)
