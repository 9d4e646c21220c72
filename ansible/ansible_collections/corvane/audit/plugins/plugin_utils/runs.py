# The run directories on the controller: each run's is named by its UTC
# time, so that name order is time order and the earlier runs are its history.

from __future__ import annotations

import os
import re
import time

# The name of a run directory: its UTC time to the second.
RUN_NAME = re.compile(r"^[0-9]{8}T[0-9]{6}Z$")


def earlier_runs(run_dir, count):
    """The newest count run directories beside run_dir that are older than
    it, oldest first: their names are UTC times, so name order is time
    order, and a directory named after this run's time is no history of it.
    A symbolic link, a file or another name beside it is no run."""
    if count <= 0:
        return []
    parent, own = os.path.split(os.path.normpath(run_dir))
    try:
        names = os.listdir(parent)
    except OSError:
        return []
    runs = sorted(n for n in names if RUN_NAME.match(n) and (not RUN_NAME.match(own) or n < own)
                  and n != own and os.path.isdir(os.path.join(parent, n))
                  and not os.path.islink(os.path.join(parent, n)))
    return [os.path.join(parent, n) for n in runs[-count:]]


def run_path(results_dir):
    """The path of a run directory made now below results_dir (relative:
    to the working directory): its UTC time to the second."""
    return os.path.join(os.path.realpath(results_dir), time.strftime("%Y%m%dT%H%M%SZ", time.gmtime()))


def make_run_dir(path):
    """Makes the run directory path (mode 0755), its parents as needed;
    never one that exists (another run's of the same second): raises
    FileExistsError for it, OSError for any other failure."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # Not makedirs: a run of the same second must not share it.
    os.mkdir(path, 0o755)
    os.chmod(path, 0o755)
