#!/usr/bin/env bash
# The collection corvane.audit as it ships: its unit tests pass, ansible-lint passes with the
# production profile (offline), ansible-galaxy builds it and installs it into
# a scratch path, and ansible-doc finds its action, role and playbook there.
#   tests/ansible_collection_test.sh SOURCE_DIR [CORVANE_REPORT]
# CORVANE_REPORT: the build's corvane-report, which the unit tests of the
# remediation's selection run over small run directories.
# Exits 77 (skipped) when ansible-lint or ansible-core is missing.
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
src=$top/ansible/ansible_collections/corvane/audit
for tool in ansible-lint ansible-galaxy ansible-doc; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
scratch=$(mktemp -d /tmp/corvane-collection.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home ANSIBLE_LOCAL_TEMP=$scratch/home/tmp ANSIBLE_NOCOLOR=1 NO_COLOR=1
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The unit tests of the controller's helpers (the Python Ansible runs with;
# no byte code left in the source tree for the tarball to pick up).
CORVANE_REPORT_BIN=${2:-} PYTHONDONTWRITEBYTECODE=1 "$(head -1 "$(command -v ansible-playbook)" | sed 's/^#! *//')" \
  "$src/tests/unit/run_tests.py" "$top/ansible" >"$scratch/unit.out" 2>&1 || { cat "$scratch/unit.out" >&2; fail "unit tests"; }

# ansible-lint from the collection's root, the checkout's copy on the path.
(cd "$src" && ANSIBLE_COLLECTIONS_PATH=$top/ansible ansible-lint --offline --profile production -p --nocolor) \
  >"$scratch/lint.out" 2>&1 || { cat "$scratch/lint.out" >&2; fail "ansible-lint"; }

# One version: the collection's is the project's.
version=$(sed -n 's/^project(corvane_audit VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
grep -qx "version: $version" "$src/galaxy.yml" || fail "galaxy.yml does not give the project's version $version"
ansible-galaxy collection build --output-path "$scratch" "$src" >/dev/null
tarball=$scratch/corvane-audit-$version.tar.gz
[[ -f $tarball ]] || fail "no $tarball"
tar -tzf "$tarball" >"$scratch/files"
# Only the collection's own files, nothing a lint or a Python run left.
if grep -E '__pycache__|\.pyc$|\.retry$|^\.' "$scratch/files"; then fail "stray files in the tarball"; fi
for f in MANIFEST.json FILES.json meta/runtime.yml playbooks/fleet.yml playbooks/remediate.yml roles/audit/meta/argument_specs.yml \
  plugins/action/node_audit.py plugins/modules/node_audit.py plugins/action/run_dir.py plugins/modules/run_dir.py \
  plugins/action/fleet_report.py plugins/modules/fleet_report.py \
  plugins/action/fix_run.py plugins/modules/fix_run.py plugins/action/node_fix.py plugins/modules/node_fix.py \
  plugins/action/fix_gate.py plugins/modules/fix_gate.py plugins/plugin_utils/remediation.py \
  plugins/plugin_utils/fleet.py plugins/plugin_utils/client_guard.py plugins/plugin_utils/options.py \
  plugins/plugin_utils/node_run.py plugins/plugin_utils/runs.py plugins/plugin_utils/waivers.py \
  plugins/plugin_utils/binaries.py plugins/plugin_utils/report_display.py \
  plugins/plugin_utils/node_command.py plugins/plugin_utils/fix_selection.py plugins/lookup/audit_binaries.py \
  tests/unit/run_tests.py tests/unit/plugins/plugin_utils/test_node_run.py; do
  grep -qx "$f" "$scratch/files" || fail "$f missing from the tarball"
done

ansible-galaxy collection install -p "$scratch/collections" "$tarball" >/dev/null 2>&1 || fail "install"
export ANSIBLE_COLLECTIONS_PATH=$scratch/collections
cd "$scratch"
ansible-galaxy collection list corvane.audit 2>/dev/null | grep -q "^corvane\\.audit *${version//./\\.} *\$" || fail "not listed"
ansible-doc corvane.audit.node_audit >"$scratch/doc.out" 2>&1 || { cat "$scratch/doc.out" >&2; fail "ansible-doc"; }
grep -q "Runs the whole audit of the node" "$scratch/doc.out" || fail "ansible-doc shows no description"
ansible-doc corvane.audit.run_dir >"$scratch/run_dir.out" 2>&1 || { cat "$scratch/run_dir.out" >&2; fail "ansible-doc run_dir"; }
grep -q "another run's of the same second" "$scratch/run_dir.out" || fail "ansible-doc shows no description of run_dir"
ansible-doc corvane.audit.fleet_report >"$scratch/report.out" 2>&1 || { cat "$scratch/report.out" >&2; fail "ansible-doc fleet_report"; }
grep -q "no shell, no module process" "$scratch/report.out" || fail "ansible-doc shows no description of fleet_report"
ansible-doc -t role corvane.audit.audit >"$scratch/role.out" 2>&1 || { cat "$scratch/role.out" >&2; fail "role doc"; }
for want in "ENTRY POINT: main" "ENTRY POINT: run_dir" "ENTRY POINT: report" "ENTRY POINT: remediate" \
  corvane_audit_fix_checks corvane_audit_fix_serial corvane_audit_settings DESIRED_HUGEPAGES \
  corvane_audit_waivers; do
  grep -q "$want" "$scratch/role.out" || fail "the role's documentation lacks $want"
done
for action in node_fix fix_run fix_gate; do
  ansible-doc "corvane.audit.$action" >"$scratch/$action.out" 2>&1 || { cat "$scratch/$action.out" >&2; fail "ansible-doc $action"; }
done
grep -q "never replaced" "$scratch/node_fix.out" || fail "ansible-doc shows no description of node_fix"
# The playbooks by their names, from an unrelated directory.
for playbook in fleet remediate; do
  ansible-playbook --syntax-check -i localhost, "corvane.audit.$playbook" >/dev/null 2>"$scratch/syntax.err" ||
    { cat "$scratch/syntax.err" >&2; fail "corvane.audit.$playbook"; }
done
echo "collection: unit tests, lint, build, install and documentation ok"
