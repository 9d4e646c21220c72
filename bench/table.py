#!/usr/bin/env python3
"""Prints one benchmark's table from hyperfine's --export-json files.

    table.py TITLE [--ratio 'A/B<=1.10' ...] [--per-host NAME=N ...] JSON...

Several JSON files are rounds of the same commands (named with hyperfine -n);
their run times are pooled per command before the median is taken, so a
slow patch of the machine falls on all commands alike. A ratio compares the
medians of two commands and states whether it meets its target ("<=" or
"<"). --per-host adds the median divided by N to a command's row; in a ratio,
NAME@host stands for that per-host figure.
"""

import json
import re
import statistics
import sys


def fmt_time(s):
    if s >= 1.0:
        return "%.2f s" % s
    return "%.2f ms" % (s * 1000.0)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    title = args.pop(0)
    ratios, per_host, files = [], {}, []
    while args:
        a = args.pop(0)
        if a == "--ratio":
            m = re.fullmatch(r"(.+)/(.+?)(<=|<)([0-9.]+)", args.pop(0))
            if not m:
                sys.exit("table.py: bad --ratio")
            ratios.append((m.group(1), m.group(2), m.group(3), float(m.group(4))))
        elif a == "--per-host":
            name, n = args.pop(0).rsplit("=", 1)
            per_host[name] = int(n)
        else:
            files.append(a)

    times = {}  # command name -> pooled run times, in first-seen order
    for path in files:
        with open(path) as f:
            for r in json.load(f)["results"]:
                times.setdefault(r["command"], []).extend(r["times"])
    if not times:
        sys.exit("table.py: no results in " + " ".join(files))

    width = max(len(n) for n in times)
    print("== " + title)
    print("  %-*s %10s %10s %10s %6s%s" % (width, "command", "median", "mean", "stddev", "runs",
                                          "  per host" if per_host else ""))
    medians = {}
    for name, ts in times.items():
        med = statistics.median(ts)
        medians[name] = med
        sd = statistics.stdev(ts) if len(ts) > 1 else 0.0
        extra = ""
        if name in per_host:
            extra = "  %10s" % fmt_time(med / per_host[name])
        print("  %-*s %10s %10s %10s %6d%s" % (width, name, fmt_time(med), fmt_time(statistics.mean(ts)),
                                              fmt_time(sd), len(ts), extra))
    def figure(name):
        if name.endswith("@host"):
            base = name[: -len("@host")]
            if base in medians and base in per_host:
                return medians[base] / per_host[base]
        elif name in medians:
            return medians[name]
        sys.exit("table.py: a ratio names an unknown command: " + name)

    for a, b, op, target in ratios:
        ratio = figure(a) / figure(b)
        ok = ratio <= target if op == "<=" else ratio < target
        verdict = "met" if ok else "MISSED"
        line = "ratio %s / %s = %.2f×  (target %s %.2f×: %s)" % (a, b, ratio, op, target, verdict)
        print("  " + line)
    print()


if __name__ == "__main__":
    main()
