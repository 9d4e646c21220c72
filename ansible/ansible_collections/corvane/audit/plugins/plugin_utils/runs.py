# The run directories on the controller: each run's is named by its UTC
# time, so that name order is time order and the earlier runs are its history.

from __future__ import annotations

import json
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


# The marker of a run that has not ended (hidden: not an input): written
# before any node is touched, removed once every node has ended and the
# fleet report was made. corvane-report counts a run directory that still
# holds one as incomplete.
RUN_MARKER = ".incomplete"
# The hosts to audit again, as ansible-playbook --limit @FILE reads them
# (hidden, so that corvane-report reads no document in it).
RETRY_HOSTS = ".retry-hosts"
# The host the fleet's controller plays run on: a --limit must hold it.
CONTROLLER = "localhost"


def run_marker(started, stems):
    """The marker's content: the run's start (RFC 3339 UTC) and the file
    stems of the hosts it is to audit, as corvane-report binds them."""
    record = {"started": started, "hosts": list(dict.fromkeys(stems))}
    return (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8", "surrogateescape")


def limit_name_problem(name):
    """Why an inventory name cannot stand on a line of a --limit @FILE as
    itself, or None. Ansible takes each line stripped of white space, and a
    line that is an inventory host's name selects that host alone (never as
    the pattern it may also be); a line it changes would select another."""
    if not isinstance(name, str) or not name:
        return "is empty"
    if "\n" in name or "\r" in name:
        return "holds a line break"
    if name != name.strip():
        return "starts or ends with white space"
    return None


def retry_list(hosts):
    """The --limit file for the hosts (inventory names, in order) and the
    names it cannot hold. The controller's host comes first: the run's own
    plays need it, and with it no name that Ansible reads as an exclusion
    ('!name') or intersection ('&name') leaves the selection to 'all'."""
    lines = [CONTROLLER]
    left_out = []
    for host in dict.fromkeys(hosts):
        if host == CONTROLLER:
            continue
        if limit_name_problem(host):
            left_out.append(host)
        else:
            lines.append(host)
    return "".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape"), left_out


def targeted_hosts(loader, groups, pattern, limit=None):
    """The inventory names the nodes' play targets: pattern within --limit
    (limit as ansible-playbook got it, an @FILE read as Ansible reads it),
    in inventory order. groups is the play's 'groups' variable."""
    # Ansible's own inventory classes, so that a pattern and a limit select
    # here exactly what they select for the play.
    from ansible.inventory.manager import InventoryManager  # pylint: disable=import-outside-toplevel

    manager = InventoryManager(loader, parse=False)
    for group, hosts in (groups or {}).items():
        manager.add_group(group)
        for host in hosts:
            manager.add_host(host, group=group)
    if limit:
        manager.subset(limit)
    return [h.name for h in manager.get_hosts(pattern=pattern or "all")]


def run_path(results_dir, now=None):
    """The path of a run directory made at now (a time.struct_time, UTC;
    default: now) below results_dir (relative: to the working directory):
    its UTC time to the second."""
    return os.path.join(os.path.realpath(results_dir), time.strftime("%Y%m%dT%H%M%SZ", now or time.gmtime()))


def make_run_dir(path):
    """Makes the run directory path (mode 0755), its parents as needed;
    never one that exists (another run's of the same second): raises
    FileExistsError for it, OSError for any other failure."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # Not makedirs: a run of the same second must not share it.
    os.mkdir(path, 0o755)
    os.chmod(path, 0o755)
