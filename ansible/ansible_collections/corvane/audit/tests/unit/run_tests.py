# Runs the collection's unit tests with the collection found as Ansible
# finds it (its loader owns the ansible_collections name space):
#   python3 tests/unit/run_tests.py COLLECTIONS_DIR
# COLLECTIONS_DIR holds ansible_collections/corvane/audit.

from __future__ import annotations

import os
import sys
import unittest
import warnings

from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    collections = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.join(here, *[".."] * 5)
    _AnsibleCollectionFinder(paths=[collections])._install()  # pylint: disable=protected-access
    # Ansible's plugin loader says so when an action is imported: expected here.
    warnings.filterwarnings("ignore", "AnsibleCollectionFinder has already been configured")
    suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py", top_level_dir=here)
    ran = unittest.TextTestRunner(verbosity=1).run(suite)
    return 0 if ran.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
