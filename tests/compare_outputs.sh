#!/bin/sh
# Runs the audit and the report of two builds on the same fixture hosts and
# fleets and compares every output byte for byte: the audit's table (plain
# and coloured), report files and -f json documents, standard error and exit
# statuses; the report's terminal view, -f json, JUnit, Prometheus textfile
# and page over fleets made of those documents.
#
#   tests/compare_outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR
#
# Prints "identical" and exits 0, or prints the differences and exits 1
# (2 on a usage or setup error, 77 when fixture hosts cannot run here).
# Needs root (fixture hosts run in private mount namespaces); run it with
# the network cut off like the host tests:
#   unshare --net sh -c 'ip link set lo up && tests/compare_outputs.sh OLD NEW'
#
# Neither program has a way to pin its clock, so what they read from it is
# masked: in the audit's outputs the RFC 3339 instants, in the report's only
# the time the view was made (the JSON's "generated", the page's "Made", the
# textfile's corvane_audit_report_timestamp_seconds). The report runs of
# both builds read the same inputs: the old build's documents, their file
# times set to a fixed instant.
#
# COMPARE_KEEP=1 keeps the outputs and names their directory.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
for b in "$old" "$new"; do
  for p in corvane-audit corvane-report; do
    [ -x "$b/$p" ] || { echo "$0: $b/$p is missing (build it first)" >&2; exit 2; }
  done
done
capture=
for b in "$new" "$old"; do
  if [ -x "$b/output_capture" ]; then capture=$b/output_capture; break; fi
done
[ -n "$capture" ] || { echo "$0: neither build has output_capture (ninja output_capture)" >&2; exit 2; }

work=$(mktemp -d /tmp/corvane-compare.XXXXXX)
if [ -n "${COMPARE_KEEP:-}" ]; then
  echo "outputs in $work" >&2
else
  trap 'rm -rf "$work"' EXIT INT TERM
fi

# 1. The audit over the fixture hosts.
for side in old new; do
  if [ "$side" = old ]; then bin=$old; else bin=$new; fi
  status=0
  "$capture" "$bin/corvane-audit" "$work/$side/audit" || status=$?
  [ "$status" -eq 0 ] || { echo "$0: output_capture failed ($status) for $side" >&2; exit "$status"; }
  cp -r "$work/$side/audit" "$work/$side/audit-masked"
  find "$work/$side/audit-masked" -type f -exec sed -i -E \
    's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|\+00:00)/<instant>/g' {} +
done

# 2. The report over fleets of the old build's documents.
inputs=$work/inputs
a=$work/old/audit
mkdir -p "$inputs/runs" "$inputs/older" "$inputs/history/20200101T000000Z"
for n in stor1 stor2 stor3 stor4; do cp "$a/$n/table.report.tsv" "$inputs/runs/$n.tsv"; done
cp "$a/stor5/json.stdout" "$inputs/runs/stor5.json"
cp "$a/stor6/json.report.json" "$inputs/runs/stor6.tsv"
printf '{"host": "stor7", "stage": "unreachable", "error": "ssh: connect to host stor7 port 22: No route to host", "time": "2026-01-02T03:04:05Z"}\n' \
  >"$inputs/runs/stor7.error.json"
cp "$a/stor1/table.report.tsv" "$inputs/older/stor2.tsv"
cp "$a/stor2/table.report.tsv" "$inputs/older/stor1.tsv"
cp "$a/stor1/json.stdout" "$inputs/older/stor9.json"
cp "$a/stor2/table.report.tsv" "$inputs/history/20200101T000000Z/stor2.tsv"
cp "$a/stor3/table.report.tsv" "$inputs/history/20200101T000000Z/stor1.tsv"
cat >"$inputs/waivers.yaml" <<'YAML'
- check: hba-firmware
  hosts: "stor2"
  reason: firmware update booked with the vendor
  expires: 2999-12-31
- check: samba-version
  hosts: "stor9*"
  reason: matches nothing
  expires: 2999-12-31
- check: disk-io-scheduler
  reason: long gone
  expires: 2001-01-01
YAML
printf '{"results": [' >"$inputs/bad.json"
find "$inputs" -exec touch -h -d '2026-01-02 03:04:05 UTC' {} +

report_runs='terminal|runs
terminal-diff|runs --diff older
terminal-waivers|runs --waivers waivers.yaml --fail-on warn
terminal-history|runs --history history
terminal-keep-going|runs bad.json --host bad --keep-going
bad-input|runs bad.json --host bad
json|runs -f json --diff older --waivers waivers.yaml --history history
junit|runs --junit - --waivers waivers.yaml
prometheus|runs --prometheus out/fleet.prom --waivers waivers.yaml
page|runs --html - --diff older --waivers waivers.yaml --history history
files|runs --junit out/f.xml --prometheus out/f.prom --html out/f.html -f json'
for side in old new; do
  if [ "$side" = old ]; then bin=$old; else bin=$new; fi
  dir=$work/$side/report
  mkdir -p "$dir"
  echo "$report_runs" | while IFS='|' read -r name args; do
    for colour in plain colour narrow; do
      case $colour in
        plain) env_colour="NO_COLOR=1 COLUMNS=100" ;;
        colour) env_colour="CLICOLOR_FORCE=1 COLUMNS=100" ;;
        narrow) env_colour="NO_COLOR=1 COLUMNS=40" ;;
      esac
      rm -rf "$inputs/out"
      mkdir "$inputs/out"
      status=0
      # shellcheck disable=SC2086 # the argument lists are word lists
      (cd "$inputs" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 $env_colour "$bin/corvane-report" $args \
        >"$dir/$name.$colour.stdout" 2>"$dir/$name.$colour.stderr" </dev/null) || status=$?
      echo "$status" >"$dir/$name.$colour.status"
      for f in "$inputs"/out/*; do
        if [ -e "$f" ]; then cp "$f" "$dir/$name.$colour.$(basename "$f")"; fi
      done
    done
  done
done

for side in old new; do
  cp -r "$work/$side/report" "$work/$side/report-masked"
  find "$work/$side/report-masked" -type f -exec sed -i -E \
    -e 's/^(  "generated": ")[^"]*"/\1<now>"/' \
    -e 's|(<p class="made">Made <time>)[^<]*(</time>)|\1<now>\2|' \
    -e 's|(<li class="time">Made<b>)[^<]*(</b>)|\1<now>\2|' \
    -e 's/^(corvane_audit_report_timestamp_seconds ).*/\1<now>/' {} +
done

# 3. The verdict.
if diff -r "$work/old/audit-masked" "$work/new/audit-masked" >"$work/audit.diff" &&
  diff -r "$work/old/report-masked" "$work/new/report-masked" >"$work/report.diff"; then

  echo identical
  exit 0
fi
cat "$work/audit.diff" "$work/report.diff" 2>/dev/null
echo "DIFFERENT: $old and $new" >&2
exit 1
