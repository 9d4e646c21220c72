# shellcheck shell=bash
# Sourced by the benchmarks: what they share. Figures (median, ratio, mib),
# and for the SSH benchmarks the keys, a private OpenSSH server for one run
# and what the clients need to reach it.

# The median of the numbers in standard input, separated by spaces or lines.
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# A / B to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# KiB as MiB to one decimal.
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# The keys of one run, in ROOT: the server's host_ed25519, the client's
# client (comment "bench"), and authorized_keys holding the client's.
#   make_keys ROOT
make_keys() {
  ssh-keygen -q -t ed25519 -N "" -C "" -f "$1/host_ed25519"
  ssh-keygen -q -t ed25519 -N "" -C bench -f "$1/client"
  cp "$1/client.pub" "$1/authorized_keys"
}

# FILE pins ROOT/host_ed25519.pub for every ADDRESS at PORT:
#   write_known_hosts ROOT FILE PORT ADDRESS...
write_known_hosts() {
  local root=$1 file=$2 port=$3 hostkey h
  shift 3
  hostkey=$(cut -d' ' -f1,2 "$root/host_ed25519.pub")
  for h in "$@"; do echo "[$h]:$port $hostkey"; done >"$file"
}

# Stops the processes and waits for them; an empty or gone one is no error.
#   stop_processes PID...
stop_processes() {
  local p
  for p in "$@"; do
    [[ -n $p ]] || continue
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}

# A private OpenSSH server for one run:
#   start_sshd ROOT ADDRESS...
# Listens on every ADDRESS at one port free on all of them, with the host key
# ROOT/host_ed25519 and the keys in ROOT/authorized_keys; its log is
# ROOT/sshd.log. Sets `port` and `sshd_pid` (the caller stops it); returns 1
# with `sshd_pid` empty when no sshd could be started.

# A port free on all the addresses at the moment of asking.
free_port() {
  python3 - "$@" <<'PY'
import socket
import sys
for _ in range(20):
    s = socket.socket()
    s.bind((sys.argv[1], 0))
    port = s.getsockname()[1]
    ok = True
    for address in sys.argv[2:]:
        t = socket.socket()
        try:
            t.bind((address, port))
        except OSError:
            ok = False
        t.close()
    s.close()
    if ok:
        print(port)
        break
PY
}

# The settings every benchmark server has, after its ListenAddress lines:
#   sshd_settings ROOT MAXSTARTUPS
sshd_settings() {
  cat <<CONF
HostKey $1/host_ed25519
AuthorizedKeysFile $1/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UseDNS no
PrintMotd no
MaxStartups $2
PidFile none
Subsystem sftp /usr/lib/openssh/sftp-server
# bash reads root's ~/.bashrc for commands sshd runs at shell level 1 only;
# a developer's one (pyenv init) would cost more than everything measured.
SetEnv SHLVL=1
CONF
}

# Ansible inventories ROOT/inventory-N.yml of N nodes each, in group ceph:
#   write_inventories ROOT PORT ADDRESS_PREFIX N...   (node i at PREFIX.i)
write_inventories() {
  local root=$1 port=$2 prefix=$3 n i
  shift 3
  for n in "$@"; do
    {
      echo "ceph:"
      echo "  hosts:"
      for ((i = 1; i <= n; i++)); do echo "    node$i: {ansible_host: $prefix.$i, ansible_port: $port, ansible_user: root}"; done
    } >"$root/inventory-$n.yml"
  done
}

# ROOT/close-connections: ends every SSH master left in ROOT/cp, so that each
# measured run starts cold.
write_close_connections() {
  cat >"$1/close-connections" <<SH
#!/bin/sh
for s in "$1"/cp/*; do
  [ -S "\$s" ] && ssh -o ControlPath="\$s" -O exit bench >/dev/null 2>&1
done
exit 0
SH
  chmod 755 "$1/close-connections"
}

start_sshd() {
  local root=$1
  shift
  local addresses=("$@") h
  [[ -d /run/sshd ]] || mkdir -m 755 /run/sshd  # sshd insists on it
  sshd_pid=""
  for _ in 1 2 3 4 5; do
    port=$(free_port "${addresses[@]}")
    [[ -n $port ]] || continue
    {
      for h in "${addresses[@]}"; do echo "ListenAddress $h:$port"; done
      sshd_settings "$root" 100
    } >"$root/sshd_config"
    rm -f "$root/sshd.log"
    /usr/sbin/sshd -D -f "$root/sshd_config" -E "$root/sshd.log" </dev/null &
    sshd_pid=$!
    for _ in $(seq 200); do
      grep -q "Server listening on ${addresses[-1]} port $port" "$root/sshd.log" 2>/dev/null && return 0
      kill -0 "$sshd_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop_processes "$sshd_pid"
    sshd_pid=""
  done
  return 1
}
