# shellcheck shell=bash
# Sourced by the SSH benchmarks: a private OpenSSH server for one run.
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
      cat <<CONF
HostKey $root/host_ed25519
AuthorizedKeysFile $root/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UseDNS no
PrintMotd no
MaxStartups 100
PidFile none
Subsystem sftp /usr/lib/openssh/sftp-server
# bash reads root's ~/.bashrc for commands sshd runs at shell level 1 only;
# a developer's one (pyenv init) would cost more than everything measured.
SetEnv SHLVL=1
CONF
    } >"$root/sshd_config"
    rm -f "$root/sshd.log"
    /usr/sbin/sshd -D -f "$root/sshd_config" -E "$root/sshd.log" </dev/null &
    sshd_pid=$!
    for _ in $(seq 200); do
      grep -q "Server listening on ${addresses[-1]} port $port" "$root/sshd.log" 2>/dev/null && return 0
      kill -0 "$sshd_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  done
  return 1
}
