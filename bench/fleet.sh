#!/usr/bin/env bash
# A simulated fleet: the collection's playbook, Ansible's floor (one raw
# task per node) and the built-in sequential remote audit over the same
# nodes, in one run.
#   bench/fleet.sh [AUDIT_BINARY [REPORT_BINARY]]
# (default: the static release build in build/release, which is what ships).
# The nodes are sent the compressed node build beside AUDIT_BINARY
# (corvane-audit-node.gz, or BENCH_NODE_BUILD; empty for none), as the
# collection sends it; with one, each size also runs the playbook sending
# AUDIT_BINARY as it is ("playbook-plain"), right after the first, unless
# BENCH_PLAIN=0.
#
# The run has network namespaces of its own and nothing else: the script
# starts itself again in a new one (the controller's: only loopback and one
# veth), and the nodes live in a second one behind the other end of the veth,
# their addresses 10.77.X.Y all local there. sshd servers of 16 addresses
# each (sshd takes no more listening sockets) serve them at port 2222, in a
# mount namespace whose /opt holds a storcli64 that takes 1 s per call (as
# real controllers do) and reports firmware 16.00.01.00. The controller
# reaches every node through one route, so its neighbour table holds one
# entry whatever the size; the listen backlogs and the local port range are
# raised inside the two namespaces only.
#
# For each N of BENCH_NODES (default "8 32 128 512 1000") it measures, one
# after the other, from cold SSH connections:
#   - ansible-playbook ansible/audit.yml -f N (group ceph, the fleet report
#     included), with the SSH settings below (OpenSSH's default key
#     exchange);
#   - the floor: ansible-playbook -f N of one `raw: true` task per node with
#     the same SSH settings (what Ansible costs before any work);
#   - the audit floor: the same play running the node build, already on the
#     nodes, as its raw task (what Ansible costs for the node's own work,
#     without the upload, the checks and the report);
#   - corvane-audit -H NODE... ceph, one node after the other, while N is at
#     most BENCH_BUILTIN_MAX (default 32; beyond, the table extrapolates from
#     the largest measured size and says so);
# BENCH_ROUNDS (default 1) rounds of the playbook and the two floors at each
# size, in alternating order, the table giving each figure's median; the
# playbook again at each fork count of BENCH_FORKS (default none) below the
# size; the SSH settings of all of them BENCH_SSH_ARGS (default the
# playbook's own, -o ControlMaster=no);
# for each N of BENCH_KEX_NODES (default "128") that is also in BENCH_NODES the
# playbook once more, right after the others at that size, with
# -o KexAlgorithms=curve25519-sha256; and BENCH_KEX_RUNS (default 20) pairs of
# `ssh NODE true`, default key exchange and curve25519 alternating.
# Wall time; controller CPU (everything the command started, the SSH
# ControlPersist masters included) and node CPU (the sshds and everything
# they started), each from a cpuacct cgroup of its own, per node; the
# controller's peak memory (the memory cgroup's resident set of everything
# the command started, sampled every 0.2 s, and the cgroup's own high-water
# mark, which counts page cache too); bytes on the veth per node, each way
# (IP packets, headers included). Every command runs under a timeout of
# BENCH_TIMEOUT seconds (default 1800), the controller's cgroup under a
# memory limit of BENCH_CTL_MEMORY (default 12G). Rows go to
# build/bench-fleet/rows.tsv as they are measured, the table to
# build/bench-fleet/fleet.txt, the machine's load average every 15 s to
# build/bench-fleet/load.txt (other work shares the machine: compare within
# one run). Needs root and cgroup v1 cpuacct and memory
# (or prints why and exits 0); ends every process it started and removes
# everything on the way out, on failure too.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"

skip() { echo "fleet: skipped ($*)"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "sshd, namespaces and cgroups need root"
if [[ -z ${CORVANE_FLEET_NETNS:-} ]]; then
  [[ -x /usr/bin/unshare && -x /usr/sbin/ip ]] || skip "unshare or ip missing"
  # The machine's, seen from its own namespace only.
  CORVANE_FLEET_BACKLOG=$(cat /proc/sys/net/core/netdev_max_backlog)
  export CORVANE_FLEET_NETNS=1 CORVANE_FLEET_BACKLOG
  exec /usr/bin/unshare --net -- /usr/bin/bash -c '/usr/sbin/ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

bin=$(realpath "${1:-$top/build/release/corvane-audit}")
report=$(realpath "${2:-$top/build/release/corvane-report}")
read -r -a sizes <<<"${BENCH_NODES:-8 32 128 512 1000}"
read -r -a kex_sizes <<<"${BENCH_KEX_NODES-128}"
kex_runs=${BENCH_KEX_RUNS:-20}
builtin_max=${BENCH_BUILTIN_MAX:-32}
limit=${BENCH_TIMEOUT:-1800}
ctl_memory=${BENCH_CTL_MEMORY:-12G}
out=$top/build/bench-fleet
cg=/sys/fs/cgroup/cpuacct mg=/sys/fs/cgroup/memory

for tool in /usr/sbin/sshd /usr/bin/ssh-keygen /usr/bin/ssh /usr/bin/ansible-playbook /usr/bin/nsenter /usr/bin/timeout "$bin" "$report"; do
  [[ -x $tool ]] || skip "$tool missing"
done
[[ -d /opt && -w $cg && -w $mg ]] || skip "no /opt or no writable cpuacct and memory cgroups"

max=0
for n in "${sizes[@]}" "${kex_sizes[@]}"; do ((n > max)) && max=$n; done
((max <= 4000)) || skip "at most 4000 nodes"
mkdir -p "$out"
root=$(mktemp -d /tmp/corvane-bench-fleet.XXXXXX)
ctl=$cg/corvane-bench-fleet-ctl.$$ nodes=$cg/corvane-bench-fleet-nodes.$$ ctl_mem=$mg/corvane-bench-fleet-ctl.$$
# BENCH_CTL_CPUS and BENCH_NODE_CPUS (cpuset lists, default none) put the
# controller and the nodes on CPUs of their own, as on machines of their own.
# Not the default: on 8 CPUs, half of them are too few for 128 nodes at once
# (sshd missed the 10 s connect time-out of some), and the controller's share
# of the machine is then what sets the wall time.
ctl_cpus=${BENCH_CTL_CPUS:-} node_cpus=${BENCH_NODE_CPUS:-}
[[ -n $ctl_cpus && -n $node_cpus ]] || ctl_cpus="" node_cpus=""
cs=/sys/fs/cgroup/cpuset
ctl_cs=$cs/corvane-bench-fleet-ctl.$$ nodes_cs=$cs/corvane-bench-fleet-nodes.$$
[[ -z $ctl_cpus || -w $cs ]] || skip "no writable cpuset cgroup for BENCH_CTL_CPUS"
sshd_pids=() holder="" sampler="" loadavg=""
cleanup() {
  stop_processes "$loadavg"
  [[ ! -x $root/close-connections ]] || "$root/close-connections"
  [[ -z $sampler ]] || { touch "$root/sampler.stop"; stop_processes "$sampler"; }
  stop_nodes 2>/dev/null || true
  for g in "$ctl" "$nodes" "$ctl_mem" "$ctl_cs" "$nodes_cs"; do
    [[ -d $g ]] || continue
    while read -r p; do kill -9 "$p" 2>/dev/null || true; done <"$g/cgroup.procs"
    sleep 0.2
    rmdir "$g" 2>/dev/null || true
  done
  stop_processes "$holder"
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$root"
mkdir -m 700 "$root/home" "$root/home/.ssh" "$root/cp"
mkdir "$ctl" "$nodes" "$ctl_mem"
if [[ -n $ctl_cpus ]]; then
  mkdir "$ctl_cs" "$nodes_cs"
  for g in "$ctl_cs" "$nodes_cs"; do cat "$cs/cpuset.mems" >"$g/cpuset.mems"; done
  echo "$ctl_cpus" >"$ctl_cs/cpuset.cpus"
  echo "$node_cpus" >"$nodes_cs/cpuset.cpus"
else
  ctl_cs=$ctl nodes_cs=$nodes  # joined twice, harmlessly
fi
(
  pause=""
  trap 'kill $pause 2>/dev/null; exit 0' TERM
  for ((k = 0; k < limit * 8 / 15 + 240; k++)); do
    echo "$(date -u +%H:%M:%S) $(cut -d' ' -f1-3 /proc/loadavg)"
    sleep 15 &
    pause=$!
    wait "$pause"
  done
) >"$out/load.txt" &
loadavg=$!
echo "$ctl_memory" >"$ctl_mem/memory.limit_in_bytes"

# The nodes' namespace, held by a sleep no longer than the run may take.
/usr/bin/unshare --net -- sleep $((limit * 8 + 3600)) </dev/null &
holder=$!
for _ in $(seq 100); do
  [[ $(readlink "/proc/$holder/ns/net" 2>/dev/null) != "$(readlink /proc/self/ns/net)" ]] && break
  sleep 0.05
done
in_nodes() { nsenter --net="/proc/$holder/ns/net" -- "$@"; }
ip link add fleet0 type veth peer name fleet1 netns "$holder"
ip addr add 10.250.0.1/30 dev fleet0
ip link set fleet0 up
ip route add 10.77.0.0/16 via 10.250.0.2
in_nodes ip link set lo up
in_nodes ip addr add 10.250.0.2/30 dev fleet1
in_nodes ip link set fleet1 up
in_nodes ip route add local 10.77.0.0/16 dev lo
# Each namespace has its own copy of these; the machine's stay as they are.
sysctl -q -w net.ipv4.ip_local_port_range="1024 65000" net.core.somaxconn=65535 net.ipv4.tcp_max_syn_backlog=65535
in_nodes sysctl -q -w net.core.somaxconn=65535 net.ipv4.tcp_max_syn_backlog=65535
backlog=${CORVANE_FLEET_BACKLOG:-0}
((backlog >= 4096)) || echo "fleet: net.core.netdev_max_backlog is $backlog (the machine's; the veth may drop at 1,000 nodes)" >&2

make_keys "$root"
# Node i (from 1) is 10.77.((i-1)/250).((i-1)%250+1).
address() { echo "10.77.$((($1 - 1) / 250)).$((($1 - 1) % 250 + 1))"; }
hosts=()
for ((i = 1; i <= max; i++)); do hosts+=("$(address "$i")"); done
port=2222  # not 22: known_hosts names the port only when it is not 22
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

node_build=${BENCH_NODE_BUILD-$(dirname "$bin")/corvane-audit-node.gz}
[[ -z $node_build || -f $node_build ]] || skip "$node_build missing"
# What the audit floor runs, already on the nodes: the node build unpacked
# (or the audit itself when there is none).
if [[ -n $node_build ]]; then
  gzip -dc "$node_build" >"$root/corvane-audit-node"
else
  cp "$bin" "$root/corvane-audit-node"
fi
chmod 755 "$root/corvane-audit-node"

[[ -d /run/sshd ]] || mkdir -m 755 /run/sshd
listening() { awk '/Server listening on/ { n++ } END { print n + 0 }' "$1" 2>/dev/null || echo 0; }
# The nodes: sshd servers of 16 addresses each in the nodes' namespace, the
# nodes' cgroup and a mount namespace whose /opt is the fixture's.
start_nodes() {
  local first k log want
  for ((first = 0; first < max; first += 16)); do
    k=${#sshd_pids[@]}
    {
      for h in "${hosts[@]:first:16}"; do echo "ListenAddress $h:$port"; done
      sshd_settings "$root" 1000
    } >"$root/sshd_config.$k"
    log=$root/sshd.$k.log
    sh -c 'echo $$ >"$0/cgroup.procs" && echo $$ >"$1/cgroup.procs" && shift && exec "$@"' "$nodes" "$nodes_cs" \
      nsenter --net="/proc/$holder/ns/net" -- unshare -m --propagation private sh -c \
      'mount -t tmpfs fleet /opt && mkdir -p /opt/corvane/tools && cp "$0" /opt/corvane/tools/ && cp "$3" /opt/corvane/ &&
       exec /usr/sbin/sshd -D -f "$1" -E "$2"' \
      "$root/storcli64" "$root/sshd_config.$k" "$log" "$root/corvane-audit-node" </dev/null &
    sshd_pids+=($!)
    want=$((max - first < 16 ? max - first : 16))
    for _ in $(seq 200); do
      (($(listening "$log") >= want)) && break
      kill -0 "${sshd_pids[k]}" 2>/dev/null || break
      sleep 0.05
    done
    if (($(listening "$log") < want)) || ! kill -0 "${sshd_pids[k]}" 2>/dev/null; then
      tail -n 3 "$log" >"$root/sshd.failed" 2>/dev/null || true
      return 1
    fi
  done
}
stop_nodes() {
  stop_processes "${sshd_pids[@]}"
  sshd_pids=()
}
start_nodes || skip "sshd did not start: $(cat "$root/sshd.failed" 2>/dev/null)"

known=$root/home/.ssh/known_hosts
write_known_hosts "$root" "$known" "$port" "${hosts[@]}"
# The SSH settings of the playbook and of the floors alike (BENCH_SSH_ARGS;
# default: the playbook's own).
ssh_args=${BENCH_SSH_ARGS:--o ControlMaster=no}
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
# The floor: what the collection's nodes' play is, with nothing to do.
cat >"$root/floor.yml" <<YML
- name: The floor
  hosts: all
  gather_facts: false
  strategy: linear
  vars:
    ansible_ssh_args: "$ssh_args"
  tasks:
    - name: Nothing
      ansible.builtin.raw: "true"
YML
# The audit floor: the same play running the audit already on the node (what
# Ansible costs for the node's own work, without upload or checks).
sed -e 's/The floor/The audit floor/' -e 's/name: Nothing/name: The audit/' \
  -e 's|raw: "true"|raw: "/opt/corvane/corvane-audit-node -f json ceph"\n      failed_when: false|' \
  "$root/floor.yml" >"$root/floor-audit.yml"
for n in "${sizes[@]}" "${kex_sizes[@]}"; do
  {
    echo "ceph:"
    echo "  hosts:"
    for ((i = 1; i <= n; i++)); do echo "    node$i: {ansible_host: ${hosts[i - 1]}, ansible_port: $port, ansible_user: root}"; done
  } >"$root/inventory-$n.yml"
done
write_close_connections "$root"
export HOME=$root/home ANSIBLE_CONFIG=$root/ansible.cfg ANSIBLE_NOCOLOR=1
unset SSH_AUTH_SOCK SSH_AGENT_PID

cpu_ns() { cat "$1/cpuacct.usage"; }
# /proc/net is this namespace's (/sys/class/net is the machine's).
sent() { awk '$1 == "fleet0:" { print $10 }' /proc/net/dev; }
received() { awk '$1 == "fleet0:" { print $2 }' /proc/net/dev; }
rss_peak_start() {
  rm -f "$root/sampler.stop" "$root/sampler.peak"
  (
    peak=0
    for ((k = 0; k < limit * 5 + 50; k++)); do
      [[ -e $root/sampler.stop ]] && break
      r=$(awk '$1 == "total_rss" { print $2 }' "$ctl_mem/memory.stat")
      ((r > peak)) && peak=$r
      sleep 0.2
    done
    echo "$peak" >"$root/sampler.peak"
  ) &
  sampler=$!
}
rss_peak_stop() {
  touch "$root/sampler.stop"
  wait "$sampler" 2>/dev/null || true  # it writes its peak on its way out
  sampler=""
  rss=$(cat "$root/sampler.peak" 2>/dev/null || echo 0)
}
# The table of what was measured; on a failure, of the rows before it.
print_table() {
  python3 - "$rows" "$root/kex" "$kex_negotiated" <<'PY' | tee "$out/fleet.txt"
import statistics
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
print("== simulated fleet (own network namespaces, storcli64 1 s per call): playbook, floor play, built-in sequential audit")
print("  %-20s %5s %9s %8s %8s %9s %9s %9s %9s" % (
    "command", "nodes", "wall", "ctl CPU", "node CPU", "ctl RSS", "ctl mem", "sent", "received"))
print("  %-20s %5s %9s %8s %8s %9s %9s %9s %9s" % (
    "", "", "", "/node", "/node", "peak", "high", "B/node", "B/node"))
got = {}
sent = {}
runs = {}
for label, n, *values in rows:
    runs.setdefault((label, int(n)), []).append([float(v) for v in values])
# The median of each figure over the rounds of a command and size, in the order first measured.
for (label, n), measured in runs.items():
    w, c, nd, rss, hwm, s, r = (statistics.median(column) for column in zip(*measured))
    got[(label, n)] = (w, c, nd)
    sent[(label, n)] = s
    print("  %-20s %5d %8.2fs %7.3fs %7.3fs %6.0f MiB %6.0f MiB %9.0f %9.0f%s" % (
        label, n, w, c, nd, rss, hwm, s, r, "  (median of %d)" % len(measured) if len(measured) > 1 else ""))
sizes = sorted({n for (label, n) in got if label == "playbook"})
measured = sorted(n for (label, n) in got if label == "built-in")
print("  ratios in this run (wall, controller CPU per node):")
for n in sizes:
    pw, pc, _ = got[("playbook", n)]
    line = "    %5d nodes:" % n
    if ("floor", n) in got:
        fw, fc, _ = got[("floor", n)]
        line += " playbook/floor %.2fx wall, %.2fx ctl CPU" % (pw / fw, pc / fc)
    if ("floor-audit", n) in got:
        aw, ac, _ = got[("floor-audit", n)]
        line += "; playbook/audit floor %.2fx wall, %.2fx ctl CPU" % (pw / aw, pc / ac)
    if ("playbook-plain", n) in got:
        line += "; compressed node build/plain binary %.3fx sent, %.3fx node CPU" % (
            sent[("playbook", n)] / sent[("playbook-plain", n)], got[("playbook", n)][2] / got[("playbook-plain", n)][2])
    if ("built-in", n) in got:
        line += "; playbook/built-in %.3fx wall" % (pw / got[("built-in", n)][0])
    elif measured:
        m = measured[-1]
        per = got[("built-in", m)][0] / m
        line += "; playbook/built-in %.3fx wall (built-in extrapolated: %.2f s per node from %d nodes = %.0f s)" % (
            pw / (per * n), per, m, per * n)
    print(line)
kex = {}
for l in open(sys.argv[2]):
    name, c, nd = l.split()
    kex.setdefault(name, []).append((int(c) / 1e6, int(nd) / 1e6))
if kex:
    print("  ssh NODE true, one cold connection, %d pairs alternating (medians; default negotiates %s):" % (
        len(kex.get("default", [])), sys.argv[3] or "?"))
    med = {}
    for name in ("default", "curve25519-sha256"):
        if name in kex:
            med[name] = (statistics.median(c for c, _ in kex[name]), statistics.median(nd for _, nd in kex[name]))
            print("    %-18s ctl CPU %.3fs  node CPU %.3fs  (ctl CPU range %.3f-%.3fs)" % (
                name, med[name][0], med[name][1], min(c for c, _ in kex[name]), max(c for c, _ in kex[name])))
    if len(med) == 2:
        print("    default - curve25519: %+.3fs ctl CPU, %+.3fs node CPU per connection" % (
            med["default"][0] - med["curve25519-sha256"][0], med["default"][1] - med["curve25519-sha256"][1]))
PY
}
rows=$out/rows.tsv kex_negotiated=""
: >"$rows"
: >"$root/kex"
# measure LABEL NODES COMMAND...: one cold run; appends a row to $rows.
measure() {
  local label=$1 n=$2 t0 t1 c0 c1 n0 n1 s0 s1 r0 r1 rss hwm status=0
  shift 2
  "$root/close-connections"
  sleep 1  # the masters' ends counted before the run, not in it
  echo 0 >"$ctl_mem/memory.max_usage_in_bytes"
  rss_peak_start
  c0=$(cpu_ns "$ctl") n0=$(cpu_ns "$nodes") s0=$(sent) r0=$(received) t0=$(date +%s.%N)
  sh -c 'echo $$ >"$0/cgroup.procs" && echo $$ >"$1/cgroup.procs" && echo $$ >"$2/cgroup.procs" && shift 2 &&
    exec "$@"' "$ctl" "$ctl_mem" "$ctl_cs" \
    timeout -k 10 "$limit" "$@" >"$root/$label-$n.log" 2>&1 || status=$?
  t1=$(date +%s.%N)
  "$root/close-connections"
  sleep 1
  c1=$(cpu_ns "$ctl") n1=$(cpu_ns "$nodes") s1=$(sent) r1=$(received)
  rss_peak_stop
  hwm=$(cat "$ctl_mem/memory.max_usage_in_bytes")
  if ((status != 0)); then
    echo "fleet: $label over $n nodes failed ($status):" >&2
    tail -n 20 "$root/$label-$n.log" >&2
    print_table
    exit 1
  fi
  python3 - "$label" "$n" "$t0" "$t1" "$c0" "$c1" "$n0" "$n1" "$rss" "$hwm" "$s0" "$s1" "$r0" "$r1" >>"$rows" <<'PY'
import sys
label, n = sys.argv[1], int(sys.argv[2])
t0, t1, c0, c1, n0, n1, rss, hwm, s0, s1, r0, r1 = map(float, sys.argv[3:])
print("%s\t%d\t%.2f\t%.3f\t%.3f\t%.1f\t%.1f\t%.0f\t%.0f" % (
    label, n, t1 - t0, (c1 - c0) / 1e9 / n, (n1 - n0) / 1e9 / n,
    rss / 2**20, hwm / 2**20, (s1 - s0) / n, (r1 - r0) / n))
PY
  tail -n 1 "$rows" >&2
}
check_documents() {
  local n=$1 run docs
  run=$(ls -d "$root"/results/*/ | tail -n 1)
  docs=$(find "$run" -name '*.json' ! -name '*.error.json' ! -name '.*' | wc -l)
  if ((docs != n)); then
    echo "fleet: $docs documents of $n nodes in $run" >&2
    for f in "$run"/*.error.json; do [[ -f $f ]] && head -c 800 "$f" >&2 && break; done
    print_table
    exit 1
  fi
}

# The key exchange alone: one cold connection running `true`, pairs alternating.
ssh_true=(ssh -F /dev/null -p "$port" -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$known"
  -o IdentitiesOnly=yes -o IdentityFile="$root/client" -o ControlMaster=no -o ControlPath=none)
: >"$root/kex"
for ((k = 0; k < kex_runs; k++)); do
  for kex in default curve25519-sha256; do
    extra=()
    [[ $kex == default ]] || extra=(-o "KexAlgorithms=$kex")
    c0=$(cpu_ns "$ctl") n0=$(cpu_ns "$nodes")
    sh -c 'echo $$ >"$0/cgroup.procs" && echo $$ >"$1/cgroup.procs" && shift && exec "$@"' "$ctl" "$ctl_cs" timeout 30 "${ssh_true[@]}" "${extra[@]}" "root@${hosts[0]}" true
    c1=$(cpu_ns "$ctl") n1=$(cpu_ns "$nodes")
    echo "$kex $(((c1 - c0) / 1000)) $(((n1 - n0) / 1000))" >>"$root/kex"
  done
done
kex_negotiated=$("${ssh_true[@]}" -v "root@${hosts[0]}" true 2>&1 | sed -n 's/.*kex: algorithm: //p' | head -n 1)

plain=(ansible-playbook "$top/ansible/audit.yml" -e "corvane_audit_binary=$bin" -e "corvane_audit_report_binary=$report"
  -e "corvane_audit_results_dir=$root/results" -e "corvane_audit_ssh_args='$ssh_args'")
playbook=("${plain[@]}")
[[ -z $node_build ]] || playbook+=(-e "corvane_audit_node_build=$node_build")
rounds=${BENCH_ROUNDS:-1}
for n in "${sizes[@]}"; do
  # Rounds in alternating order: what the load does to one, it does to all.
  for ((r = 0; r < rounds; r++)); do
    order=(playbook floor floor-audit)
    ((r % 2 == 0)) || order=(floor-audit floor playbook)
    for what in "${order[@]}"; do
      case $what in
        playbook)
          measure playbook "$n" "${playbook[@]}" -i "$root/inventory-$n.yml" -f "$n"
          check_documents "$n"
          if [[ -n $node_build && ${BENCH_PLAIN:-1} == 1 ]]; then
            measure playbook-plain "$n" "${plain[@]}" -i "$root/inventory-$n.yml" -f "$n"
            check_documents "$n"
          fi
          ;;
        *) measure "$what" "$n" ansible-playbook "$root/$what.yml" -i "$root/inventory-$n.yml" -f "$n" ;;
      esac
    done
  done
  # The playbook at fewer forks than nodes (BENCH_FORKS): what the forks setting does.
  for f in ${BENCH_FORKS:-}; do
    ((f < n)) || continue
    measure "playbook-f$f" "$n" "${playbook[@]}" -i "$root/inventory-$n.yml" -f "$f"
    check_documents "$n"
  done
  if ((n <= builtin_max)); then
    hs=()
    for ((i = 1; i <= n; i++)); do hs+=(-H "${hosts[i - 1]}"); done
    measure built-in "$n" "$bin" "${hs[@]}" -P "$port" -k "$root/client" ceph -o /dev/null
  fi
  # Beside the default at the same size, before the larger sizes.
  for k in "${kex_sizes[@]}"; do
    ((k == n)) || continue
    measure playbook-curve25519 "$n" "${playbook[@]}" -i "$root/inventory-$n.yml" -f "$n" \
      -e "corvane_audit_ssh_args='$ssh_args -o KexAlgorithms=curve25519-sha256'"
    check_documents "$n"
  done
done
print_table
