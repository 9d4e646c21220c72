#!/bin/sh
# The alerting rules: promtool's syntax check, then its unit tests
# (monitoring/corvane-audit.rules.test.yml). Exit 77 when promtool is missing.
set -eu
monitoring=$(cd "$(dirname "$0")/../monitoring" && pwd)
command -v promtool >/dev/null || { echo "monitoring_rules_test: SKIPPED: promtool is not installed" >&2; exit 77; }
cd "$monitoring"
promtool check rules corvane-audit.rules.yml
promtool test rules corvane-audit.rules.test.yml
