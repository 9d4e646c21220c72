#!/usr/bin/env bash
# A simulated fleet: the collection's playbook against the built-in
# sequential remote audit over the same loopback nodes, in one run.
#   bench/fleet.sh [AUDIT_BINARY [REPORT_BINARY]]
# (default: the static release build in build/release, which is what ships).
# sshd servers of 16 addresses each listen on 127.0.1.1-127.0.1.N at one
# free port, in a mount namespace whose /opt holds a storcli64 that takes 1 s
# per call (as real controllers do) and reports firmware 16.00.01.00. For each N
# of BENCH_NODES (default "8 32 128") it measures, one after the other, from
# cold SSH connections:
#   - ansible-playbook ansible/audit.yml -f N (group ceph, the fleet report
#     included), with the operator's SSH settings as they are (OpenSSH's
#     default key exchange);
#   - corvane-audit -H NODE... ceph, one node after the other;
# and for each N of BENCH_KEX_NODES (default "32 128") the playbook once more
# with corvane_audit_ssh_args adding -o KexAlgorithms=curve25519-sha256.
# Wall time; controller CPU (everything the command started, the SSH
# ControlPersist masters included) and node CPU (the sshd and everything it
# started), each from a cpuacct cgroup of its own, per node. Writes the table
# to build/bench-fleet/fleet.txt. Needs root and cgroup v1 cpuacct (or prints
# why and exits 0); removes everything on the way out.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=$(realpath "${1:-$top/build/release/corvane-audit}")
report=$(realpath "${2:-$top/build/release/corvane-report}")
read -r -a sizes <<<"${BENCH_NODES:-8 32 128}"
read -r -a kex_sizes <<<"${BENCH_KEX_NODES:-32 128}"
out=$top/build/bench-fleet
cg=/sys/fs/cgroup/cpuacct

skip() { echo "fleet: skipped ($*)"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "sshd and cgroups need root"
for tool in /usr/sbin/sshd /usr/bin/ssh-keygen /usr/bin/ssh /usr/bin/ansible-playbook /usr/bin/unshare "$bin" "$report"; do
  [[ -x $tool ]] || skip "$tool missing"
done
[[ -d /opt && -w $cg ]] || skip "no /opt or no writable cpuacct cgroup"

max=0
for n in "${sizes[@]}" "${kex_sizes[@]}"; do ((n > max)) && max=$n; done
((max <= 250)) || skip "at most 250 nodes"
mkdir -p "$out"
root=$(mktemp -d /tmp/corvane-bench-fleet.XXXXXX)
ctl=$cg/corvane-bench-fleet-ctl.$$ nodes=$cg/corvane-bench-fleet-nodes.$$
sshd_pids=()
cleanup() {
  [[ ! -x $root/close-connections ]] || "$root/close-connections"
  stop_nodes 2>/dev/null || true
  for g in "$ctl" "$nodes"; do
    [[ -d $g ]] || continue
    while read -r p; do kill -9 "$p" 2>/dev/null || true; done <"$g/cgroup.procs"
    sleep 0.2
    rmdir "$g" 2>/dev/null || true
  done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$root"
mkdir -m 700 "$root/home" "$root/home/.ssh" "$root/cp"
mkdir "$ctl" "$nodes"

make_keys "$root"
hosts=()
for ((i = 1; i <= max; i++)); do hosts+=("127.0.1.$i"); done
cat >"$root/storcli64" <<'SH'
#!/bin/sh
sleep 1
case "$1" in
show) echo '{"Controllers":[{"Command Status":{"Status":"Success"},"Response Data":{"Number of Controllers":1}}]}' ;;
/c0) echo '{"Controllers":[{"Command Status":{"Status":"Success"},"Response Data":{"Version":{"Firmware Version":"16.00.01.00"}}}]}' ;;
*) exit 3 ;;
esac
SH
chmod 755 "$root/storcli64"

[[ -d /run/sshd ]] || mkdir -m 755 /run/sshd
listening() { awk '/Server listening on/ { n++ } END { print n + 0 }' "$1" 2>/dev/null || echo 0; }
# The nodes: sshd servers of 16 addresses each (sshd takes no more
# listening sockets), in the nodes' cgroup and a mount namespace whose /opt
# is the fixture's. Other programs on this machine take ports too: a start
# counts when every server listens on all its addresses.
start_nodes() {
  local first k log
  sshd_pids=()
  for ((first = 0; first < max; first += 16)); do
    k=${#sshd_pids[@]}
    {
      for h in "${hosts[@]:first:16}"; do echo "ListenAddress $h:$port"; done
      sshd_settings "$root" 600
    } >"$root/sshd_config.$k"
    log=$root/sshd.$k.log
    rm -f "$log"
    sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$nodes" \
      unshare -m --propagation private sh -c \
      'mount -t tmpfs fleet /opt && mkdir -p /opt/corvane/tools && cp "$0" /opt/corvane/tools/ && exec /usr/sbin/sshd -D -f "$1" -E "$2"' \
      "$root/storcli64" "$root/sshd_config.$k" "$log" </dev/null &
    sshd_pids+=($!)
    local want=$((max - first < 16 ? max - first : 16))
    for _ in $(seq 200); do
      (($(listening "$log") >= want)) && break
      kill -0 "${sshd_pids[k]}" 2>/dev/null || break
      sleep 0.05
    done
    if (($(listening "$log") < want)) || grep -q "Bind to port" "$log" || ! kill -0 "${sshd_pids[k]}" 2>/dev/null; then
      tail -n 3 "$log" >"$root/sshd.failed" 2>/dev/null || true
      return 1
    fi
  done
}
stop_nodes() {
  stop_processes "${sshd_pids[@]}"
  sshd_pids=()
}
started=""
for _ in 1 2 3 4 5; do
  port=$(free_port "${hosts[@]}")
  [[ -n $port ]] || continue
  if start_nodes; then started=1; break; fi
  stop_nodes
done
[[ -n $started ]] || skip "sshd did not start: $(cat "$root/sshd.failed" 2>/dev/null)"

known=$root/home/.ssh/known_hosts
write_known_hosts "$root" "$known" "$port" "${hosts[@]}"
# The operator's settings only; the playbook sets the rest itself.
cat >"$root/ansible.cfg" <<CFG
[defaults]
retry_files_enabled = false
private_key_file = $root/client
local_tmp = $root/home/.ansible/tmp
[ssh_connection]
control_path_dir = $root/cp
ssh_common_args = -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$known
CFG
write_inventories "$root" "$port" 127.0.1 "${sizes[@]}" "${kex_sizes[@]}"
write_close_connections "$root"
export HOME=$root/home ANSIBLE_CONFIG=$root/ansible.cfg ANSIBLE_NOCOLOR=1
unset SSH_AUTH_SOCK SSH_AGENT_PID

cpu_ns() { cat "$1/cpuacct.usage"; }
# measure LABEL NODES COMMAND...: one cold run; appends a row to $rows.
rows=$root/rows
: >"$rows"
measure() {
  local label=$1 n=$2 t0 t1 c0 c1 n0 n1 status=0
  shift 2
  "$root/close-connections"
  sleep 1  # the masters' ends counted before the run, not in it
  c0=$(cpu_ns "$ctl") n0=$(cpu_ns "$nodes") t0=$(date +%s.%N)
  sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$ctl" "$@" >"$root/$label-$n.log" 2>&1 || status=$?
  t1=$(date +%s.%N)
  "$root/close-connections"
  sleep 1
  c1=$(cpu_ns "$ctl") n1=$(cpu_ns "$nodes")
  if ((status != 0)); then
    echo "fleet: $label over $n nodes failed ($status):" >&2
    tail -n 20 "$root/$label-$n.log" >&2
    exit 1
  fi
  python3 - "$label" "$n" "$t0" "$t1" "$c0" "$c1" "$n0" "$n1" >>"$rows" <<'PY'
import sys
label, n, t0, t1, c0, c1, n0, n1 = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:])
print("%s\t%d\t%.2f\t%.3f\t%.3f" % (label, n, t1 - t0, (c1 - c0) / 1e9 / n, (n1 - n0) / 1e9 / n))
PY
  tail -n 1 "$rows" >&2
}

playbook=(ansible-playbook "$top/ansible/audit.yml" -e "corvane_audit_binary=$bin" -e "corvane_audit_report_binary=$report"
  -e "corvane_audit_results_dir=$root/results")
for n in "${sizes[@]}"; do
  hs=()
  for ((i = 1; i <= n; i++)); do hs+=(-H "127.0.1.$i"); done
  measure playbook "$n" "${playbook[@]}" -i "$root/inventory-$n.yml" -f "$n"
  run=$(ls -d "$root"/results/*/ | tail -n 1)
  docs=$(find "$run" -name '*.json' ! -name '*.error.json' | wc -l)
  if ((docs != n)); then
    echo "fleet: $docs documents of $n nodes in $run" >&2
    for f in "$run"/*.error.json; do [[ -f $f ]] && head -c 800 "$f" >&2 && break; done
    exit 1
  fi
  measure built-in "$n" "$bin" "${hs[@]}" -P "$port" -k "$root/client" ceph -o /dev/null
done
for n in "${kex_sizes[@]}"; do
  measure playbook-curve25519 "$n" "${playbook[@]}" -i "$root/inventory-$n.yml" -f "$n" \
    -e "corvane_audit_ssh_args='-o ControlMaster=auto -o ControlPersist=15s -o KexAlgorithms=curve25519-sha256'"
done

python3 - "$rows" <<'PY' | tee "$out/fleet.txt"
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
print("== simulated fleet over loopback (storcli64 1 s per call): playbook against built-in sequential audit")
print("  %-22s %5s %9s %14s %14s" % ("command", "nodes", "wall", "ctl CPU/node", "node CPU/node"))
wall = {}
for label, n, w, c, nd in rows:
    wall[(label, n)] = float(w)
    print("  %-22s %5s %8.2fs %13.3fs %13.3fs" % (label, n, float(w), float(c), float(nd)))
for (label, n), w in sorted(wall.items(), key=lambda x: int(x[0][1])):
    if label == "playbook" and ("built-in", n) in wall:
        print("  ratio playbook/built-in at %s nodes = %.3fx" % (n, w / wall[("built-in", n)]))
PY
