#!/usr/bin/env python3
"""The monitoring content against real servers: corvane-report --prometheus
writes the metrics of a small fleet into a textfile directory, a real
node_exporter exports it, a real Prometheus scrapes that and loads the
alerting rules; then every query of the Grafana dashboard (and its host
variable) is evaluated through Prometheus' HTTP API, for all hosts and for
one, and must return exactly the series the fleet implies, and the alerts
must be pending or firing for exactly the findings the fleet has.

Usage: monitoring_live_test.py CORVANE_REPORT SOURCE_DIR

Both servers listen on 127.0.0.1 at free ports and are stopped afterwards,
also on failure. Exit status 77 when Prometheus or node_exporter is not
installed.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from datetime import datetime, timedelta, timezone

PROMETHEUS = "/usr/bin/prometheus"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
DEADLINE_SECONDS = 60
# Never a proxy from the environment: only loopback is spoken to.
HTTP = urllib.request.build_opener(urllib.request.ProxyHandler({}))

failures = []


def fail(what):
    failures.append(what)
    print(f"monitoring_live_test: FAIL: {what}", file=sys.stderr)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with HTTP.open(url, timeout=10) as r:
        return r.read().decode()


def api(base, path, **params):
    answer = json.loads(get(f"{base}/api/v1/{path}?{urllib.parse.urlencode(params, doseq=True)}"))
    if answer.get("status") != "success":
        raise RuntimeError(f"{path} {params}: {answer}")
    return answer["data"]


def wait_for(what, probe, deadline):
    while True:
        try:
            if probe():
                return
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not happen in time")
        time.sleep(0.2)


def fleet(runs, now):
    """The fleet's inputs. stor1: a table-form report file of version 2.2.0,
    30 minutes old, one FAIL and one WARN. stor2: a printed JSON document
    (no version), 5 hours old (stale), its FAIL waived. stor3: a node error
    record (unreachable). stor4: a broken document (--keep-going)."""
    stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")
    t1 = now - timedelta(minutes=30)
    with open(f"{runs}/stor1.tsv", "w") as f:
        f.write(f"# Audit run @ {t1.strftime('%Y-%m-%dT%H:%M:%S.000+00:00')} | version: 2.2.0\n"
                "swap-off\tPASS\tSwap is off\t\n"
                "hba-firmware\tFAIL\tController /c0 firmware 15\tUpgrade the controller firmware\n"
                "ntp-sync\tWARN\tClock off by 0.2 s\tCheck chrony\n")
    t2 = now - timedelta(hours=5)
    result = lambda check, status, output: {
        "check_id": check, "status": status, "output": output, "suggestion": "",
        "timestamp": stamp(t2), "origin_host": "stor2"}
    with open(f"{runs}/stor2.json", "w") as f:
        json.dump({"timestamp": stamp(t2), "results": [
            result("swap-off", "PASS", "Swap is off"),
            result("hba-firmware", "FAIL", "Controller /c0 firmware 14")]}, f, indent=2)
    with open(f"{runs}/stor3.error.json", "w") as f:
        json.dump({"host": "stor3", "error": "ssh: connect to host stor3 port 22: No route to host",
                   "stage": "unreachable"}, f)
    with open(f"{runs}/stor4.json", "w") as f:
        f.write('{"timestamp": "2026-')
    waivers = f"{runs}/../waivers.yaml"
    with open(waivers, "w") as f:
        f.write("- check: hba-firmware\n  hosts: stor2\n  reason: firmware update booked\n  expires: 2099-12-31\n")
    return waivers


def expectations(exporter):
    """Per panel title, per host selection: the series the query returns,
    as (labels, value) with the value exact or a (low, high) range."""
    age = lambda lo, hi: (lo, hi)
    fresh, stale = age(1790, 2400), age(17990, 18600)  # 30 minutes, 5 hours
    one = lambda v, **labels: (labels, v)
    return {
        "Hosts audited": {"all": [one(2)], "stor1": [one(1)], "none": [one(0)]},
        "Hosts not audited": {"all": [one(2)], "stor1": [one(0)], "none": [one(0)]},
        "Unwaived failures": {"all": [one(1)], "stor1": [one(1)], "none": [one(0)]},
        "Stale hosts": {"all": [one(1)], "stor1": [one(0)], "none": [one(0)]},
        "Age of the report": {"all": [one(age(0, 600))], "stor1": [one(age(0, 600))], "none": []},
        "Textfile scrape errors": {"all": [one(0, instance=exporter)], "stor1": [one(0, instance=exporter)],
                                   "none": []},
        "Findings by check": {
            "all": [one(2, check_id="hba-firmware", status="FAIL"), one(1, check_id="ntp-sync", status="WARN")],
            "stor1": [one(1, check_id="hba-firmware", status="FAIL"), one(1, check_id="ntp-sync", status="WARN")]},
        "Findings by host": {
            "all": [one(1, host="stor1", status="FAIL"), one(1, host="stor1", status="WARN"),
                    one(1, host="stor2", status="FAIL")],
            "stor1": [one(1, host="stor1", status="FAIL"), one(1, host="stor1", status="WARN")]},
        "Unwaived findings": {
            "all": [one(1, host="stor1", check_id="hba-firmware", status="FAIL"),
                    one(1, host="stor1", check_id="ntp-sync", status="WARN")],
            "stor1": [one(1, host="stor1", check_id="hba-firmware", status="FAIL"),
                      one(1, host="stor1", check_id="ntp-sync", status="WARN")]},
        "Waived findings": {"all": [one(1, host="stor2", check_id="hba-firmware")], "stor1": []},
        "Hosts not audited, by reason": {
            "all": [one(1, host="stor3", reason="unreachable"), one(1, host="stor4", reason="bad_document")],
            "stor1": []},
        "Stale hosts, by age": {"all": [one(stale, host="stor2")], "stor1": []},
        "Audit versions seen": {"all": [one(1, version="2.2.0"), one(1, version="unknown")],
                                "stor1": [one(1, version="2.2.0"), one(1, version="unknown")]},
        "Age of the last audit run": {"all": [one(fresh, host="stor1"), one(stale, host="stor2")],
                                      "stor1": [one(fresh, host="stor1")]},
        "Findings over time": {"all": [one(2, status="FAIL"), one(1, status="WARN")],
                               "stor1": [one(1, status="FAIL"), one(1, status="WARN")]},
    }




# A host that no file names: every panel that follows $host shows nothing
# of the fleet for it (a count shows 0).
NO_HOST = "no-such-host"


def expected_alerts(exporter):
    """The alerts of the fleet, each with the job and instance of the
    scrape that it came from, so that Alertmanager can route it."""
    route = (("instance", exporter), ("job", "node"))
    return sorted((name, state, tuple(sorted(labels + route))) for name, state, labels in [
        ("CorvaneAuditCheckFailed", "pending", (("check_id", "hba-firmware"), ("host", "stor1"), ("severity", "critical"))),
        ("CorvaneAuditCheckWarning", "pending", (("check_id", "ntp-sync"), ("host", "stor1"), ("severity", "warning"))),
        ("CorvaneAuditHostNotAudited", "pending", (("host", "stor3"), ("reason", "unreachable"), ("severity", "warning"))),
        ("CorvaneAuditHostNotAudited", "pending", (("host", "stor4"), ("reason", "bad_document"), ("severity", "warning"))),
        ("CorvaneAuditMetricsStale", "firing", (("host", "stor2"), ("severity", "warning"))),
    ])


STATUS_COLOURS = {"FAIL": "red", "WARN": "#FFBF00", "PASS": "green"}


def status_colours(field_config):
    """The colour each status word gets in a panel: from the overrides that
    match a series by a name with the status in it, and from value mappings
    (of a status column)."""
    colours = {}
    for override in field_config.get("overrides", []):
        pattern = str(override.get("matcher", {}).get("options", ""))
        for prop in override.get("properties", []):
            if prop.get("id") == "color":
                for status in STATUS_COLOURS:
                    if status in pattern:
                        colours[status] = prop["value"].get("fixedColor")
            if prop.get("id") == "mappings":
                for mapping in prop["value"]:
                    for status, m in mapping.get("options", {}).items():
                        colours[status] = m.get("color")
    return colours


def check_panel_config(panel):
    """Each panel follows the host selection and shows its values with a
    unit and thresholds; one that shows statuses colours them FAIL red,
    WARN amber, PASS green."""
    title = panel["title"]
    for target in panel["targets"]:
        if 'host=~"$host"' not in target["expr"]:
            fail(f"panel '{title}': its query ignores the host selection: {target['expr']}")
    defaults = panel.get("fieldConfig", {}).get("defaults", {})
    if not defaults.get("unit"):
        fail(f"panel '{title}': no unit")
    steps = defaults.get("thresholds", {}).get("steps", [])
    if not steps or steps[0].get("value") is not None or any(not s.get("color") for s in steps):
        fail(f"panel '{title}': no thresholds from a base colour: {steps}")


def check_status_colours(panel, series):
    """A panel whose series carry a status colours each as its status."""
    statuses = {dict(labels).get("status") for labels in series} - {None}
    if not statuses:
        return
    got = status_colours(panel["fieldConfig"])
    wrong = {s: got.get(s) for s in statuses if got.get(s) != STATUS_COLOURS[s]}
    if wrong or any(got[s] != STATUS_COLOURS[s] for s in got):
        fail(f"panel '{panel['title']}': status colours {got}, expected {STATUS_COLOURS} for {sorted(statuses)}")


def matches(expected, actual):
    """Whether actual (labels -> value) holds exactly the expected series."""
    if sorted(tuple(sorted(l.items())) for l, _ in expected) != sorted(actual):
        return False
    for labels, want in expected:
        got = actual[tuple(sorted(labels.items()))]
        if isinstance(want, tuple):
            if not want[0] <= got <= want[1]:
                return False
        elif got != want:
            return False
    return True


def evaluate(base, target, host):
    """The target's expression for the host selection, as Grafana sends it:
    labels -> the value (the last one of a range query)."""
    expr = target["expr"].replace("$host", host)
    now = time.time()
    if target.get("instant", False):
        data = api(base, "query", query=expr, time=f"{now:.3f}")
        assert data["resultType"] == "vector", data
        return {tuple(sorted(s["metric"].items())): float(s["value"][1]) for s in data["result"]}
    data = api(base, "query_range", query=expr, start=f"{now - 10:.3f}", end=f"{now:.3f}", step="1")
    return {tuple(sorted(s["metric"].items())): float(s["values"][-1][1]) for s in data["result"]}


def check_dashboard(base, dashboard, exporter):
    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    host_var = variables.get("host")
    if not host_var or host_var.get("allValue") != ".*" or not host_var.get("multi"):
        fail(f"dashboard: no multi-value host variable with All as .*: {host_var}")
    else:
        definition = host_var["definition"]
        metric = definition[len("label_values("):definition.index(",")]
        hosts = api(base, "label/host/values", **{"match[]": metric})
        if hosts != ["stor1", "stor2", "stor3", "stor4"]:
            fail(f"dashboard: the host variable ({definition}) lists {hosts}")

    want_by_title = expectations(exporter)
    titles = [p["title"] for p in dashboard["panels"]]
    if len(set(titles)) != len(titles):
        fail(f"dashboard: panel titles repeat: {titles}")
    for panel in dashboard["panels"]:
        want = want_by_title.get(panel["title"])
        if want is None:
            fail(f"dashboard: panel '{panel['title']}' has no expectation in this test")
            continue
        if len(panel["targets"]) != 1:
            fail(f"dashboard: panel '{panel['title']}' has {len(panel['targets'])} queries, this test knows one")
            continue
        check_panel_config(panel)
        for selection, host in (("all", host_var["allValue"]), ("stor1", "stor1"), ("none", NO_HOST)):
            try:
                got = evaluate(base, panel["targets"][0], host)
            except (RuntimeError, OSError) as e:
                fail(f"panel '{panel['title']}' ({selection}): {e}")
                continue
            if selection == "all":
                check_status_colours(panel, got)
            if not matches(want.get(selection, []), got):
                fail(f"panel '{panel['title']}' ({selection} hosts): expected {want.get(selection, [])}, got {got}")
    missing = set(want_by_title) - set(titles)
    if missing:
        fail(f"dashboard: no panel for {sorted(missing)}")


def alerts(base):
    return sorted((a["labels"]["alertname"], a["state"],
                   tuple(sorted((k, v) for k, v in a["labels"].items() if k != "alertname")))
                  for a in api(base, "alerts")["alerts"])


def die_with_this_test():
    """In the child: killed when the test goes, even by SIGKILL (a CTest
    time-out), so that no server outlives it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start(argv, log):
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True, preexec_fn=die_with_this_test)


def stop(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def main():
    report_bin, source = sys.argv[1], sys.argv[2]
    for tool in (PROMETHEUS, NODE_EXPORTER):
        if not os.access(tool, os.X_OK):
            print(f"monitoring_live_test: SKIPPED: {tool} is not installed (scripts/bootstrap test installs it)",
                  file=sys.stderr)
            return 77
    rules = f"{source}/monitoring/corvane-audit.rules.yml"
    with open(f"{source}/monitoring/corvane-audit-fleet.dashboard.json") as f:
        dashboard = json.load(f)

    scratch = tempfile.mkdtemp(prefix="corvane-monitoring.")
    procs = []
    logs = {}
    try:
        runs, textfiles = f"{scratch}/runs", f"{scratch}/textfiles"
        os.makedirs(runs)
        os.makedirs(textfiles)
        waivers = fleet(runs, datetime.now(timezone.utc))
        report = subprocess.run([report_bin, "--keep-going", "--waivers", waivers,
                                 "--prometheus", f"{textfiles}/corvane_audit.prom", runs],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60,
                                env={"PATH": "/usr/bin:/bin", "NO_COLOR": "1"})
        if report.returncode != 0:
            fail(f"corvane-report exited with {report.returncode}: {report.stderr}")
            return 1

        exporter_port, prometheus_port = free_port(), free_port()
        exporter = f"127.0.0.1:{exporter_port}"
        with open(f"{scratch}/prometheus.yml", "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    f"rule_files:\n  - {rules}\n"
                    f"scrape_configs:\n  - job_name: node\n    static_configs:\n      - targets: ['{exporter}']\n")
        for name, argv in (
            ("node_exporter", [NODE_EXPORTER, f"--web.listen-address={exporter}", "--collector.disable-defaults",
                               "--collector.textfile", f"--collector.textfile.directory={textfiles}"]),
            ("prometheus", [PROMETHEUS, f"--config.file={scratch}/prometheus.yml",
                            f"--storage.tsdb.path={scratch}/tsdb", f"--web.listen-address=127.0.0.1:{prometheus_port}"]),
        ):
            logs[name] = open(f"{scratch}/{name}.log", "w")
            procs.append(start(argv, logs[name]))

        base = f"http://127.0.0.1:{prometheus_port}"
        deadline = time.monotonic() + DEADLINE_SECONDS
        wait_for("node_exporter serving the audit's metrics",
                 lambda: "corvane_audit_check_status" in get(f"http://{exporter}/metrics"), deadline)
        wait_for("Prometheus ready", lambda: get(f"{base}/-/ready") is not None, deadline)
        # Scraped for a few seconds, so that the range queries have samples.
        wait_for("a few scrapes of the audit's metrics", lambda: api(
            base, "query", query="count_over_time(corvane_audit_check_status[1m])")["result"] and int(api(
                base, "query", query="min(count_over_time(corvane_audit_check_status[1m]))")["result"][0]["value"][1]) >= 3,
            deadline)

        check_dashboard(base, dashboard, exporter)

        got = []
        try:
            want_alerts = expected_alerts(exporter)
            wait_for("the alerts of the fleet", lambda: (got.append(alerts(base)) or got[-1] == want_alerts),
                     time.monotonic() + 20)
        except TimeoutError:
            fail(f"alerts: expected {want_alerts}, got {got[-1] if got else None}")
            for group in api(base, "rules")["groups"]:
                for rule in group["rules"]:
                    if rule.get("health") != "ok":
                        fail(f"rule {rule['name']}: {rule.get('health')}: {rule.get('lastError')}")
    except (TimeoutError, RuntimeError, OSError) as e:
        fail(str(e))
    finally:
        for p in procs:
            stop(p)
        for log in logs.values():
            log.close()
        if failures:
            for name in logs:
                with open(f"{scratch}/{name}.log") as f:
                    print(f"--- {name} log (last lines)\n" + "".join(f.readlines()[-15:]), file=sys.stderr)
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"monitoring_live_test: {len(failures)} failure(s)", file=sys.stderr)
        return 1
    print("monitoring_live_test: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
