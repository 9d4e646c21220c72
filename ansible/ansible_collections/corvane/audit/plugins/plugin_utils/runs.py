# The run directories on the controller: each run's is named by its UTC
# time, so that name order is time order and the earlier runs are its history.

from __future__ import annotations

import os
import re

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
