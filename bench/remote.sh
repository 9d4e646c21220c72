#!/usr/bin/env bash
# The remote-audit benchmarks over loopback SSH, run by scripts/bench:
#   remote.sh BINARY OUT_DIR RUNS ROUNDS [EARLIER_BINARY]
# Starts a private sshd on 127.0.0.1-127.0.0.8 at a free port (generated host
# key, its own authorized_keys, a temporary HOME with known_hosts), measures
#   - one host: corvane-audit -H against bench/openssh.sh (scp, ssh, ssh),
#     and an earlier build of it when EARLIER_BINARY is given (before/after);
#   - 1, 2, 4 and 8 hosts, per-host cost;
#   - local peak RSS while uploading the binary and a 50 MiB copy of it;
# and stops sshd and removes everything on the way out. Needs root (sshd
# must switch to the login user); prints why and exits 0 otherwise.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bin=$1 out=$2 runs=$3 rounds=$4 earlier=${5:-}

if [[ $(id -u) -ne 0 ]]; then
  echo "remote: skipped (sshd needs root)"
  exit 0
fi
for tool in /usr/sbin/sshd /usr/bin/ssh-keygen /usr/bin/ssh /usr/bin/scp; do
  [[ -x $tool ]] || { echo "remote: skipped ($tool missing)"; exit 0; }
done

root=$(mktemp -d /tmp/corvane-bench-sshd.XXXXXX)
sshd_pid=""
cleanup() {
  stop_processes "$sshd_pid"
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$root"
mkdir -m 700 "$root/home" "$root/home/.ssh"
mkdir -m 755 "$root/remote"

make_keys "$root"

hosts=(127.0.0.{1..8})
if ! start_sshd "$root" "${hosts[@]}"; then
  echo "remote: skipped (sshd did not start: $(tail -n 3 "$root/sshd.log" 2>/dev/null | tr '\n' ' '))"
  exit 0
fi

write_known_hosts "$root" "$root/home/.ssh/known_hosts" "$port" "${hosts[@]}"
export HOME=$root/home
unset SSH_AUTH_SOCK SSH_AGENT_PID
key=$root/client
audit=(ceph -o /dev/null)

# One run first, so that a broken remote audit shows its error instead of a
# table of failures.
if ! "$bin" -H 127.0.0.1 -P "$port" -k "$key" "${audit[@]}" >/dev/null 2>"$root/first.err"; then
  echo "remote: skipped (corvane-audit -H failed: $(tr '\n' ' ' <"$root/first.err"))"
  exit 0
fi
if ! "$top/bench/openssh.sh" "$bin" 127.0.0.1 "$port" "$key" "$HOME/.ssh/known_hosts" \
  "$root/remote/audit_remote_bin" "${audit[@]}" >/dev/null 2>"$root/first.err"; then
  echo "remote: skipped (the OpenSSH sequence failed: $(tr '\n' ' ' <"$root/first.err"))"
  exit 0
fi

# Rounds alternate the command order; table.py pools their times.
hyper() {  # hyper NAME RUNS -n LABEL COMMAND ...
  local name=$1 n=$2 r
  shift 2
  for ((r = 1; r <= rounds; r++)); do
    local args=("$@")
    if ((r % 2 == 0)); then
      local rev=() i
      for ((i = ${#args[@]} - 3; i >= 0; i -= 3)); do rev+=("${args[@]:i:3}"); done
      args=("${rev[@]}")
    fi
    hyperfine -N --warmup 3 --runs "$n" --output=null --export-json "$out/$name.$r.json" \
      "${args[@]}" >>"$out/hyperfine.log" 2>&1 || {
      tail -n 20 "$out/hyperfine.log" >&2
      return 1
    }
  done
}

one=(-H 127.0.0.1 -P "$port" -k "$key")
# For scale: what one OpenSSH connection running one empty command costs here.
ssh_opts="-F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o LogLevel=ERROR"
ssh_opts+=" -o UserKnownHostsFile=$HOME/.ssh/known_hosts -o IdentitiesOnly=yes -o IdentityFile=$key"
one_cmds=(-n corvane-audit "$bin ${one[*]} ${audit[*]}")
one_ratios=(--ratio 'corvane-audit/openssh<=0.70')
if [[ -n $earlier ]]; then
  one_cmds+=(-n "earlier build" "$earlier ${one[*]} ${audit[*]}")
  one_ratios+=(--ratio 'earlier build/openssh<=0.70' --ratio 'corvane-audit/earlier build<1.0')
fi
hyper remote-one "$runs" "${one_cmds[@]}" \
  -n openssh "$top/bench/openssh.sh $bin 127.0.0.1 $port $key $HOME/.ssh/known_hosts $root/remote/audit_remote_bin ${audit[*]}" \
  -n "ssh true (scale)" "ssh -p $port $ssh_opts root@127.0.0.1 true"
python3 "$top/bench/table.py" "remote audit, one host over loopback (target: at most 0.70x of OpenSSH)" \
  "${one_ratios[@]}" "$out"/remote-one.*.json

host_runs=$(((runs + 1) / 2))
cmds=() flags=()
for n in 1 2 4 8; do
  cmds+=(-n "hosts=$n" "$bin -H ${hosts[*]:0:n} -P $port -k $key ${audit[*]}")
  flags+=(--per-host "hosts=$n=$n")
done
hyper remote-hosts "$host_runs" "${cmds[@]}"
python3 "$top/bench/table.py" "remote audit, 1/2/4/8 hosts (target: per-host cost flat)" \
  "${flags[@]}" --ratio 'hosts=8@host/hosts=1@host<=1.10' "$out"/remote-hosts.*.json

# The upload streams: a 50 MiB executable must not raise the local peak.
padded=$root/corvane-audit-50MiB
cp "$bin" "$padded"
truncate -s 50M "$padded"
rss() {  # rss BINARY: median of 5 local peak RSS figures, KiB
  local i
  for i in 1 2 3 4 5; do
    /usr/bin/time -f '%M' -o "$root/rss" "$1" "${one[@]}" "${audit[@]}" >/dev/null
    cat "$root/rss"
  done | median
}
small=$(rss "$bin")
large=$(rss "$padded")
size_small=$(stat -c %s "$bin")
python3 - "$small" "$large" "$size_small" <<'PY'
import sys
small, large, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
print("== remote audit, local peak RSS while uploading (target: flat, 50 MiB within 1.10x)")
print("  %-28s %12s" % ("uploaded executable", "peak RSS"))
print("  %-28s %9.2f MiB" % ("%.2f MiB (as built)" % (size / 1048576.0), small / 1024.0))
print("  %-28s %9.2f MiB" % ("50.00 MiB (zero-padded)", large / 1024.0))
ratio = large / small
print("  ratio 50 MiB / as built = %.2f×  (target <= 1.10×: %s)" % (ratio, "met" if ratio <= 1.10 else "MISSED"))
print()
PY
