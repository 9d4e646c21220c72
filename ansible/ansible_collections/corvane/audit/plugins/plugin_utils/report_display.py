# The fleet report as the play shows it: corvane-report's terminal view,
# with the notes that only restate the inventory collapsed and a finding's
# history said once for the hosts that share it.

from __future__ import annotations

import re
import shutil

from ansible_collections.corvane.audit.plugins.plugin_utils.fleet import stored_name, terminal_safe

IDENTITY_HEADER = "Hosts whose documents name them otherwise:"
FINDINGS_HEADER = "Findings:"
# A finding's first line: "<check> <STATUS> on <n> host(s): <names>".
_FINDING = re.compile(r"\S+ \S+ on (?:1 host|[0-9]+ hosts): (.*)\Z")
# A history line: "    since <time> on <host> (<runs>...)[ FLAPPING: ...]".
_HISTORY = re.compile(r"    since (\S+) on (.+) (\((?:1 run|[0-9]+ runs)(?:, [0-9]+ not audited)?; "
                      r"(?:last passed \S+|no pass seen)\)(?: FLAPPING: [0-9]+ status changes)?)\Z")


def report_columns(environ):
    """The controller terminal's width as COLUMNS for corvane-report: the
    operator's COLUMNS when a positive number, else the terminal's, else
    None (not known: the report's own default)."""
    given = environ.get("COLUMNS", "").strip()
    if given.isdigit() and int(given) > 0:
        return given
    columns = shutil.get_terminal_size(fallback=(0, 0)).columns
    return str(columns) if columns > 0 else None


def restating_notes(hosts):
    """The identity notes that only restate the inventory, as the report
    writes them: hosts maps each inventory name to its ansible_host (or
    None); a document that names its node by either says nothing new."""
    notes = set()
    for host, address in hosts.items():
        row = terminal_safe(stored_name(host))
        for name in {host, address} - {None, ""}:
            if isinstance(name, str):
                notes.add("  %s: its document names it %s" % (row, terminal_safe(name)))
    return notes


def _sections(lines, header):
    """(first, end) of each section with this header line: it follows an
    empty line (or starts the text) and runs to the next empty line."""
    found = []
    for i, line in enumerate(lines):
        if line == header and (i == 0 or lines[i - 1] == ""):
            end = i + 1
            while end < len(lines) and lines[end] != "":
                end += 1
            found.append((i + 1, end))
    return found


def collapse_identity_notes(lines, restating):
    """lines without the identity notes in restating, which become one line
    with their count; the notes that say something else stay as they are."""
    out = list(lines)
    for first, end in reversed(_sections(out, IDENTITY_HEADER)):
        kept = [line for line in out[first:end] if line not in restating]
        dropped = (end - first) - len(kept)
        if dropped:
            kept.append("  %d %s by %s inventory name or ansible_host (not listed)"
                        % (dropped, "host whose document names it" if dropped == 1 else
                           "hosts whose documents name them", "its" if dropped == 1 else "their"))
        out[first:end] = kept
    return out


def _grouped_history(header, body):
    """A finding's body with its trailing history lines, one per host, said
    once for each history the hosts share. Only lines that name the
    finding's own hosts, each once and in the finding's order, are history:
    a node's output cannot pass for another host's."""
    match = _FINDING.match(header)
    if not match:
        return body
    order = {name: i for i, name in enumerate(match.group(1).split(", "))}
    taken = []
    last = len(order)
    for line in reversed(body):
        hist = _HISTORY.match(line)
        if not hist or order.get(hist.group(2), len(order)) >= last:
            break
        last = order[hist.group(2)]
        taken.append(hist.groups())
    if not taken:
        return body
    taken.reverse()
    groups = {}
    for since, host, rest in taken:
        groups.setdefault((since, rest), []).append(host)
    return body[:len(body) - len(taken)] + ["    since %s on %s %s" % (since, ", ".join(hosts), rest)
                                            for (since, rest), hosts in groups.items()]


def group_history(lines):
    """lines with each finding's history said once per shared history."""
    out = list(lines)
    for first, end in reversed(_sections(out, FINDINGS_HEADER)):
        grouped = []
        i = first
        while i < end:
            j = i + 1
            while j < end and out[j].startswith(" "):
                j += 1
            grouped.append(out[i])
            grouped.extend(_grouped_history(out[i], out[i + 1:j]))
            i = j
        out[first:end] = grouped
    return out


def report_text(stdout, stderr, hosts, run_dir):
    """What the play shows of a report (its standard output and error, text
    already escaped): the view as plain text, then where the run's results
    are."""
    lines = group_history(collapse_identity_notes(stdout.split("\n"), restating_notes(hosts)))
    text = "\n".join(lines).rstrip("\n")
    if stderr.strip():
        text += "\n" + stderr.rstrip("\n")
    return text + "\n\nResults of this run: %s" % terminal_safe(run_dir)
