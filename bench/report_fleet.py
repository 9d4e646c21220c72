#!/usr/bin/env python3
"""Writes N host documents as `corvane-audit -f json` prints them, 13 checks each.

    report_fleet.py DIR [N]
    report_fleet.py --combined FILE [N]   the N documents one after another in one file,
                                         as a remote audit's combined output holds them
    report_fleet.py --history DIR RUNS [N]  RUNS run directories DIR/<UTC time>/ of N
                                         documents each, as the Ansible run keeps them;
                                         the faulty hosts shift a little from run to run

Most hosts pass; every 7th has an old HBA firmware, every 11th an SSD on the
wrong scheduler, every 13th another Samba build, so the report has findings
and drift to group.
"""

import json
import os
import sys

CHECKS = [
    "ceph-tuned-adm", "udev_write_cache_check", "write_cache_check", "cpu-tuning", "disk-io-scheduler",
    "swap-off", "ntp-sync", "selinux-status", "firewall-ports", "hugepages", "hba-firmware",
    "samba-version", "ctdb-rados-helper",
]


def result(check, host, i, shift=0):
    i += shift
    status, output, suggestion = "PASS", f"{check} is as required", ""
    if check == "hba-firmware":
        fw = "15.00.00.00" if i % 7 == 0 else "16.00.01.00"
        output = f"Controller /c0 firmware: {fw}; Controller /c1 firmware: 16.00.01.00"
        if i % 7 == 0:
            status, suggestion = "FAIL", "Upgrade HBA firmware on controller(s) /c0 to >= 16.00.01"
    elif check == "disk-io-scheduler":
        ssd = "mq-deadline" if i % 11 == 0 else "kyber"
        output = f"sda uses mq-deadline (expected mq-deadline); sdb uses {ssd} (expected kyber)"
        status = "WARN" if i % 11 == 0 else "PASS"
    elif check == "samba-version":
        build = "4.18.6-102.cvn.el9" if i % 13 == 0 else "4.18.6-101.cvn.el9"
        output = f"All 2 Samba packages verified: samba {build}, samba-client-libs {build}"
    elif check == "ntp-sync":
        output = f"NTP synchronization is active on {host}"
    return {
        "check_id": check, "status": status, "output": output, "suggestion": suggestion,
        "timestamp": f"2025-01-31T09:15:{i % 60:02d}.{i % 1000:03d}Z", "origin_host": host,
    }


def write_dir(out, n, shift=0):
    for i in range(1, n + 1):
        host = f"stor{i:04d}"
        doc = {"timestamp": "2025-01-31T09:16:00.500Z", "results": [result(c, host, i, shift) for c in CHECKS]}
        with open(f"{out}/{host}.json", "w") as f:
            f.write(json.dumps(doc, indent=2, ensure_ascii=False) + "\n")


def main():
    args = sys.argv[1:]
    if args[0] == "--history":
        out, runs = args[1], int(args[2])
        n = int(args[3]) if len(args) > 3 else 1000
        for r in range(runs):
            run = f"{out}/2025{1 + r // 672:02d}{1 + r // 24 % 28:02d}T{r % 24:02d}0000Z"
            os.makedirs(run)
            write_dir(run, n, shift=r % 3)
        return
    combined = args[0] == "--combined"
    if combined:
        args = args[1:]
    out = args[0]
    n = int(args[1]) if len(args) > 1 else 1000
    sink = open(out, "w") if combined else None
    for i in range(1, n + 1):
        host = f"stor{i:04d}"
        doc = {"timestamp": "2025-01-31T09:16:00.500Z", "results": [result(c, host, i) for c in CHECKS]}
        text = json.dumps(doc, indent=2, ensure_ascii=False) + "\n"
        if sink:
            sink.write(text + "\n")
        else:
            with open(f"{out}/{host}.json", "w") as f:
                f.write(text)
    if sink:
        sink.close()


main()
