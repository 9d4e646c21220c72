#!/usr/bin/env bash
# The Ansible fleet run against the built-in remote audit, over loopback SSH:
#   bench/ansible.sh [AUDIT_BINARY [REPORT_BINARY]]
# (default: the static release build in build/release, which is what ships).
# Starts a private sshd on 127.0.0.1-127.0.0.8 at a free port (generated host
# key pinned in a known_hosts file, its own authorized_keys, a temporary HOME
# and ansible.cfg), then for 1, 2, 4 and 8 nodes measures, next to each other,
#   - ansible-playbook ansible/audit.yml (group ceph, fleet report included);
#   - corvane-audit -H NODE (once per node) ... ceph, one host after the other;
# every run from cold SSH connections (the playbook's ControlPersist masters
# are closed before each run). BENCH_RUNS (default 5) runs per command;
# BENCH_NODES (default "1 2 4 8") the fleet sizes (the ratios need 1 and 8).
# Stops sshd and removes everything on the way out. Needs root (sshd must
# switch to the login user); prints why and exits 0 otherwise.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=$(realpath "${1:-$top/build/release/corvane-audit}")
report=$(realpath "${2:-$top/build/release/corvane-report}")
runs=${BENCH_RUNS:-5}
read -r -a sizes <<<"${BENCH_NODES:-1 2 4 8}"
out=$top/build/bench-ansible

if [[ $(id -u) -ne 0 ]]; then
  echo "ansible: skipped (sshd needs root)"
  exit 0
fi
for tool in /usr/sbin/sshd /usr/bin/ssh-keygen /usr/bin/ssh /usr/bin/ansible-playbook /usr/bin/hyperfine "$bin" "$report"; do
  [[ -x $tool ]] || { echo "ansible: skipped ($tool missing)"; exit 0; }
done

mkdir -p "$out"
root=$(mktemp -d /tmp/corvane-bench-ansible.XXXXXX)
sshd_pid=""
cleanup() {
  [[ ! -x $root/close-connections ]] || "$root/close-connections"
  stop_processes "$sshd_pid"
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$root"
mkdir -m 700 "$root/home" "$root/home/.ssh" "$root/cp"

make_keys "$root"

hosts=(127.0.0.{1..8})
if ! start_sshd "$root" "${hosts[@]}"; then
  echo "ansible: skipped (sshd did not start: $(tail -n 3 "$root/sshd.log" 2>/dev/null | tr '\n' ' '))"
  exit 0
fi

# The built-in remote audit reads ~/.ssh/known_hosts; Ansible is pointed at it.
known=$root/home/.ssh/known_hosts
write_known_hosts "$root" "$known" "$port" "${hosts[@]}"
cat >"$root/ansible.cfg" <<CFG
[defaults]
forks = 20
gathering = explicit
retry_files_enabled = false
interpreter_python = /usr/bin/python3
private_key_file = $root/client
local_tmp = $root/home/.ansible/tmp
[ssh_connection]
pipelining = true
control_path_dir = $root/cp
ssh_common_args = -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$known
CFG
write_inventories "$root" "$port" 127.0.0 1 2 4 8
# Before every run: no SSH connection left from the one before.
write_close_connections "$root"
export HOME=$root/home ANSIBLE_CONFIG=$root/ansible.cfg ANSIBLE_NOCOLOR=1
unset SSH_AUTH_SOCK SSH_AGENT_PID

playbook=(ansible-playbook "$top/ansible/audit.yml" -e "corvane_audit_binary=$bin" -e "corvane_audit_report_binary=$report"
  -e "corvane_audit_results_dir=$root/results")
builtin_args=(-P "$port" -k "$root/client" ceph -o /dev/null)

# One run of each first, so that a broken setup shows its error instead of a table.
if ! "${playbook[@]}" -i "$root/inventory-1.yml" >"$root/first.log" 2>&1; then
  echo "ansible: skipped (the playbook failed: $(tail -n 5 "$root/first.log" | tr '\n' ' '))"
  exit 0
fi
if ! "$bin" -H 127.0.0.1 "${builtin_args[@]}" >/dev/null 2>"$root/first.log"; then
  echo "ansible: skipped (corvane-audit -H failed: $(tr '\n' ' ' <"$root/first.log"))"
  exit 0
fi

: >"$out/hyperfine.log"
flags=() files=()
for n in "${sizes[@]}"; do
  hs=()
  for ((i = 1; i <= n; i++)); do hs+=(-H "127.0.0.$i"); done
  # Each pair is measured side by side, so that the machine's load falls on both alike.
  hyperfine -N --warmup 1 --runs "$runs" --prepare "$root/close-connections" --output=null \
    --export-json "$out/fleet-$n.json" \
    -n "playbook nodes=$n" "${playbook[*]} -i $root/inventory-$n.yml" \
    -n "built-in nodes=$n" "$bin ${hs[*]} ${builtin_args[*]}" >>"$out/hyperfine.log" 2>&1 || {
    tail -n 20 "$out/hyperfine.log" >&2
    exit 1
  }
  flags+=(--per-host "playbook nodes=$n=$n" --per-host "built-in nodes=$n=$n")
  files+=("$out/fleet-$n.json")
done
python3 "$top/bench/table.py" \
  "fleet audit over loopback: the playbook against the built-in remote audit, 1/2/4/8 nodes" "${flags[@]}" \
  --ratio 'playbook nodes=8/built-in nodes=8<1.0' \
  --ratio 'playbook nodes=8/playbook nodes=1<2.0' \
  "${files[@]}"
