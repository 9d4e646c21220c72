#!/usr/bin/env bash
# Checks a built Debian package of corvane-audit:
#   tests/package_test.sh build/package/corvane-audit_2.2.0-1_amd64.deb
# - lintian: no errors or warnings (the static binary's override applies);
# - dpkg-deb -c against the expected file list;
# - the collection's tarball beside the package: the package's executables
#   inside, their SHA-256 recorded, ansible-lint's production profile;
# - installed with dpkg --root into a scratch chroot (the host's /usr, /etc
#   and /var as overlays, so the host is left untouched): the installed
#   corvane-audit --version runs there (corvane-fix --version and --help
#   too), the settings file is a conffile, the timer is not enabled;
# - systemd-analyze verify on both units;
# - the service's command, run as the unit runs it (its ExecStart, with the
#   file system read-only but for its ReadWritePaths, a private /tmp, no new
#   privileges) on a fixture host in that chroot: reports kept and pruned
#   by the run time in their names (only the service's own, never the new
#   one; those named for a later time neither history nor pruned), the .prom
#   file checked by promtool, the record of the audit's version beside the
#   reports (the version of a JSON report in the metrics); bad settings (output or host options among
#   them) refused without running anything they contain, CRLF and a byte
#   order mark accepted; a wrong group (proxmox_ceph among them) refused
#   by the job with one clear line, and no usage hint of the audit in its
#   output; the waiver file: refused unless root's alone (another user's,
#   writable by group or others, a link, in a directory others may write
#   to), a bad entry named by its line with the metrics left as they were,
#   a good one's waiver in this host's metrics; a state or metrics directory that is a symbolic
#   link or not root's, a state directory others may write to and a
#   directory above that others may swap refused; the unit's start time-out
#   and priorities;
# - the job raced by another user (outside systemd): the textfile directory
#   swapped for a link, directories made at the outputs' names;
# - the job under faults (outside systemd): a full state directory (a small
#   tmpfs, full before the audit or once the report is written), an audit
#   killed or ending its report part-way: no report kept, the last metrics
#   as they were, the job's gauges saying the run failed; a clock stepped
#   back: the new report the newest run, the history and the pruning in the
#   job's run order;
# - the monitoring rules and dashboard as installed;
# - the manual pages render with man --warnings and nothing on stderr;
# - the completions in real shells: bash (complete -p, then the completion
#   function), fish (complete -C) and zsh (typed into tmux).
# Exit 77 (skipped) when the packaging tools or root are missing.
set -euo pipefail
export LC_ALL=C.UTF-8
top=$(cd "$(dirname "$0")/.." && pwd)

skip() {
  echo "package_test: SKIPPED: $*" >&2
  exit 77
}

if [[ ${1:-} != --inside ]]; then
  deb=$(realpath "${1:?usage: tests/package_test.sh DEB}")
  for tool in lintian dpkg-deb dpkg systemd-analyze promtool man bash zsh fish tmux unshare setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/bootstrap test installs it)"
  done
  [[ -f /usr/share/bash-completion/bash_completion ]] || skip "bash-completion is not installed"
  [[ $(id -u) -eq 0 ]] || skip "needs root (an installation into a chroot in a private mount namespace)"
  scratch=$(mktemp -d /tmp/corvane-package-test.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  # A private mount namespace (and host name) for the chroot; everything it
  # mounts goes away with it.
  status=0
  timeout 300 unshare -m -u --propagation private "$0" --inside "$deb" "$scratch" || status=$?
  exit "$status"
fi

deb=$2
scratch=$3
upstream=$(dpkg-deb -f "$deb" Version)
upstream=${upstream%-*}
failures=0
fail() {
  echo "package_test: FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "package_test: ok: $*"; }

# expect_same WHAT EXPECTED ACTUAL: one failure with both texts when they differ.
expect_same() {
  if [[ $2 == "$3" ]]; then ok "$1"; else fail "$1"$'\n--- expected\n'"$2"$'\n--- actual\n'"$3"; fi
}

contains() {  # contains WHAT TEXT PATTERN...: every fixed string in TEXT
  local what=$1 text=$2 p missing=()
  shift 2
  for p in "$@"; do [[ $text == *"$p"* ]] || missing+=("$p"); done
  if ((${#missing[@]} == 0)); then ok "$what"; else fail "$what: missing ${missing[*]} in:"$'\n'"$text"; fi
}

# --- lintian
lint=$(lintian --show-overrides --fail-on none "$deb" 2>&1) || true
bad=$(grep -E '^(E|W): ' <<<"$lint" || true)
expect_same "lintian: no errors or warnings" "" "$bad"
contains "lintian: the static binaries' overrides are used" "$lint" \
  "O: corvane-audit: statically-linked-binary [usr/bin/corvane-audit]" \
  "O: corvane-audit: statically-linked-binary [usr/bin/corvane-report]" \
  "O: corvane-audit: statically-linked-binary [usr/bin/corvane-fix]"

# --- the collection's tarball that scripts/package leaves beside the package
# (none beside a package built from the source package): the package's own
# executables in its files/, their SHA-256 recorded, and ansible-lint's
# production profile passes on it as it is installed.
collection_tarball=${deb%/*}/corvane-audit-$upstream.tar.gz
if [[ -f $collection_tarball ]]; then
  col=$scratch/collection/ansible_collections/corvane/audit
  mkdir -p "$col" "$scratch/deb-files" "$scratch/lint-home"
  tar -xzf "$collection_tarball" -C "$col"
  dpkg-deb -x "$deb" "$scratch/deb-files"
  for f in corvane-audit corvane-report corvane-fix; do
    if cmp -s "$col/files/$f" "$scratch/deb-files/usr/bin/$f" && [[ -x $col/files/$f ]]; then
      ok "collection: files/$f is the package's executable"
    else
      fail "collection: files/$f is not the package's executable"
    fi
  done
  if cmp -s "$col/files/corvane-audit-node.gz" "$scratch/deb-files/usr/lib/corvane-audit/corvane-audit-node.gz"; then
    ok "collection: files/corvane-audit-node.gz is the package's node build"
  else
    fail "collection: files/corvane-audit-node.gz is not the package's node build"
  fi
  expect_same "collection: files/SHA256SUMS" $'corvane-audit: OK\ncorvane-audit-node.gz: OK\ncorvane-report: OK\ncorvane-fix: OK' \
    "$(cd "$col/files" && sha256sum --check --strict SHA256SUMS 2>&1)"
  if command -v ansible-lint >/dev/null; then
    if out=$(cd "$col" && HOME=$scratch/lint-home ANSIBLE_COLLECTIONS_PATH=$scratch/collection \
      ansible-lint --offline --profile production -p --nocolor 2>&1); then
      ok "collection: ansible-lint (production)"
    else
      fail "collection: ansible-lint (production): $out"
    fi
  fi
else
  echo "package_test: no collection tarball beside $deb (built from the source package)"
fi

# --- the file list
tools=(corvane-audit corvane-fix corvane-report)
expected=(
  ./etc/default/corvane-audit
  ./lib/systemd/system/corvane-audit.service
  ./lib/systemd/system/corvane-audit.timer
  ./usr/lib/corvane-audit/corvane-audit-node.gz
  ./usr/libexec/corvane-audit/run
  ./usr/share/doc/corvane-audit/README.md.gz
  ./usr/share/doc/corvane-audit/changelog.Debian.gz
  ./usr/share/doc/corvane-audit/copyright
  ./usr/share/corvane-audit/monitoring/corvane-audit-fleet.dashboard.json
  ./usr/share/corvane-audit/monitoring/corvane-audit.rules.yml
  ./usr/share/lintian/overrides/corvane-audit
  ./var/lib/corvane-audit/
  ./var/lib/prometheus/node-exporter/
)
for t in "${tools[@]}"; do
  expected+=(
    "./usr/bin/$t"
    "./usr/share/man/man1/$t.1.gz"
    "./usr/share/bash-completion/completions/$t"
    "./usr/share/zsh/vendor-completions/_$t"
    "./usr/share/fish/vendor_completions.d/$t.fish"
  )
done
# The Ansible collection where ansible-core looks by default.
collection=ansible/ansible_collections/corvane/audit
while IFS= read -r f; do expected+=("./usr/share/ansible/collections/ansible_collections/corvane/audit/$f"); done < <(
  cd "$top/$collection" && find . -type f ! -path '*/__pycache__/*' -printf '%P\n')
# Files, and the directories the package owns on its own account.
listing=$(dpkg-deb -c "$deb")
actual=$(awk '{ print $6 }' <<<"$listing" | grep -Ev '/$' || true)
actual+=$'\n'$(awk '{ print $6 }' <<<"$listing" | grep -E '^\./var/lib/(corvane-audit|prometheus/node-exporter)/$' || true)
expect_same "dpkg-deb -c: the expected files" "$(printf '%s\n' "${expected[@]}" | sort)" "$(sort <<<"$actual")"
modes=$(awk '$6 ~ /^\.\/usr\/(bin|libexec)\// && $6 !~ /\/$/ { print $1, $2, $6 }' <<<"$listing")
want_modes=$(for t in "${tools[@]}"; do echo "-rwxr-xr-x root/root ./usr/bin/$t"; done
  echo "-rwxr-xr-x root/root ./usr/libexec/corvane-audit/run")
expect_same "dpkg-deb -c: executables are root's, mode 0755" "$(sort <<<"$want_modes")" "$(sort <<<"$modes")"

# --- a chroot over the host's system, writes kept in a tmpfs
root=$scratch/root
rw=$scratch/rw
mkdir -p "$root" "$rw"
mount -t tmpfs tmpfs "$rw"
mount --bind "$root" "$root"
for d in usr etc var; do
  mkdir -p "$root/$d" "$rw/$d.upper" "$rw/$d.work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$rw/$d.upper,workdir=$rw/$d.work" "$root/$d"
done
for l in bin sbin lib lib32 lib64 libx32; do
  if [[ -L /$l ]]; then ln -s "$(readlink "/$l")" "$root/$l"; fi
done
mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/run"
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
# A command in the chroot with the environment systemd gives a service.
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# --- installation
cp "$deb" "$root/tmp/package.deb"
if ! out=$(in_root dpkg -i /tmp/package.deb 2>&1); then
  fail "dpkg -i in the chroot: $out"
  exit 1
fi
ok "installed with dpkg -i into the chroot"
expect_same "installed corvane-audit --version" "corvane-audit 2.2.0" "$(in_root corvane-audit --version 2>&1)"
# The node build unpacks with gzip to an executable that audits (the list
# of its checks is the full build's) and has no remote audit.
node=/tmp/corvane-audit-node
if in_root sh -c "gzip -dc /usr/lib/corvane-audit/corvane-audit-node.gz >$node && chmod 0755 $node"; then
  expect_same "node build --version" "corvane-audit 2.2.0" "$(in_root "$node" --version 2>&1)"
  expect_same "node build lists the checks of corvane-audit" "$(in_root corvane-audit -a -i 2>&1)" "$(in_root "$node" -a -i 2>&1)"
  status=0
  out=$(in_root "$node" -H node1 ceph 2>&1) || status=$?
  expect_same "node build refuses a remote audit" "1 Error: remote audits are not part of this build (corvane-audit has them)" \
    "$status $out"
else
  fail "gzip -dc /usr/lib/corvane-audit/corvane-audit-node.gz"
fi
expect_same "installed corvane-fix --version" "corvane-fix 2.2.0" "$(in_root corvane-fix --version 2>&1)"
if out=$(in_root corvane-fix --help 2>&1) && [[ $out == *"Usage: corvane-fix [--apply]"* ]]; then
  ok "installed corvane-fix --help runs"
else
  fail "installed corvane-fix --help: $out"
fi
contains "settings file is a conffile" "$(in_root dpkg-query -W -f='${Conffiles}' corvane-audit)" \
  "/etc/default/corvane-audit"
enabled=$(find "$root/etc/systemd/system" -name 'corvane-audit.*' 2>/dev/null || true)
expect_same "timer and service installed but not enabled" "" "$enabled"

# --- the units
for unit in corvane-audit.service corvane-audit.timer; do
  # Documentation= names manual pages: they must be found in the package.
  if out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "/lib/systemd/system/$unit" 2>&1) &&
    [[ -z $out ]]; then
    ok "systemd-analyze verify $unit"
  else
    fail "systemd-analyze verify $unit: $out"
  fi
done

# --- the monitoring content as installed
monitoring=$root/usr/share/corvane-audit/monitoring
if out=$(promtool check rules "$monitoring/corvane-audit.rules.yml" 2>&1); then ok "promtool check rules (installed)"; else fail "promtool check rules: $out"; fi
if out=$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["panels"] and d["uid"]' \
  "$monitoring/corvane-audit-fleet.dashboard.json" 2>&1); then ok "dashboard JSON (installed)"; else fail "dashboard JSON: $out"; fi

# --- manual pages, in a UTF-8 and in the C locale (the ASCII device)
for t in "${tools[@]}"; do
  page=$root/usr/share/man/man1/$t.1.gz
  for locale in C.UTF-8 C; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    expect_same "man --warnings $t.1 ($locale): nothing on stderr" "" "$warnings"
  done
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  contains "man $t.1: sections" "$text" NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES
  longs=$(in_root "$t" --help | grep -oE '^  (-[A-Za-z0-9], )?--[a-z-]+' | sed 's/.*--/--/')
  # shellcheck disable=SC2086
  contains "man $t.1: every option of --help" "$text" $longs
done

# --- the service's command on a fixture host
unit_file=$root/lib/systemd/system/corvane-audit.service
setting() { sed -n "s/^$1=//p" "$unit_file"; }
expect_same "unit: Type" oneshot "$(setting Type)"
expect_same "unit: ProtectSystem" strict "$(setting ProtectSystem)"
expect_same "unit: PrivateTmp, NoNewPrivileges" "yes yes" "$(setting PrivateTmp) $(setting NoNewPrivileges)"
# A oneshot unit has no start time-out unless it sets one.
expect_same "unit: TimeoutStartSec, Nice, IOSchedulingClass" "15min 19 idle" \
  "$(setting TimeoutStartSec) $(setting Nice) $(setting IOSchedulingClass)"
read -r -a exec_start <<<"$(setting ExecStart)"
read -r -a rw_paths <<<"$(setting ReadWritePaths)"
state=/var/lib/corvane-audit
textfiles=/var/lib/prometheus/node-exporter

# A samba node: one Debian build of Samba among the Corvane ones, CTDB set
# up for RADOS locking with a helper that is not executable.
printf 'ID=debian\nVERSION_ID="12"\n' >"$rw/os-release"
rm -f "$root/etc/os-release"
cp "$rw/os-release" "$root/etc/os-release"
mkdir -p "$root/etc/ctdb" "$root/usr/libexec/ctdb" "$root/usr/local/bin"
echo 'cluster lock = !/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper ceph client.admin rbd lock' \
  >"$root/etc/ctdb/ctdb.conf"
: >"$root/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper"
chmod 0644 "$root/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper"
cat >"$root/usr/local/bin/dpkg-query" <<'EOF'
#!/bin/sh
printf 'ii \tsamba\t2:4.17.12+dfsg-0+deb12u1\nii \tsamba-common\t2:4.17.12+cvn3\n'
EOF
chmod 0755 "$root/usr/local/bin/dpkg-query"
hostname fixture-node
# Reports of earlier runs: 30 of January 2025, their modification times the
# reverse of their names' order (a touched file, a restored backup), then 30
# named for 2099 (written in June 2025 by a clock that was wrong). Beside them
# files that are not the service's reports: the operator's notes, an
# audit-named file of another user, a symbolic link and a text without the
# report header. past holds the reports of runs before the next one in run
# order, future the ones named for later.
past=()
future=()
for i in $(seq -w 10 39); do
  f=audit-20250101-0000$i.tsv
  echo "# Audit run @ 2025-01-01T00:00:$i.000+00:00 | version: 2.2.0" >"$root$state/$f"
  touch -d "2025-01-02 00:00:$((49 - 10#$i)) UTC" "$root$state/$f"
  past+=("$f")
done
for i in $(seq -w 10 39); do
  f=audit-209901$i-000000.tsv
  echo "# Audit run @ 2099-01-${i}T00:00:00.000+00:00 | version: 2.2.0" >"$root$state/$f"
  touch -d "2025-06-01 00:00:$i UTC" "$root$state/$f"
  future+=("$f")
done
echo keep >"$root$state/notes.txt"
echo "# Audit run @ 2020-01-01T00:00:00.000+00:00 | version: 2.2.0" >"$root$state/audit-20200101-000001.tsv"
chown 65534:65534 "$root$state/audit-20200101-000001.tsv"
ln -s notes.txt "$root$state/audit-20200101-000002.tsv"
echo "operator's list" >"$root$state/audit-20200101-000003.tsv"
touch -d "2020-01-01 UTC" "$root$state/audit-20200101-000001.tsv" "$root$state/audit-20200101-000003.tsv"
foreign=(notes.txt audit-20200101-000001.tsv audit-20200101-000002.tsv audit-20200101-000003.tsv)
listing() { (cd "$1" && find . -mindepth 1 -printf '%P %u %s %T@\n' | sort); }
run_unit() { in_root /usr/bin/setpriv --no-new-privs "${exec_start[@]}"; }

# A state or metrics directory that is a symbolic link (to a directory of
# another user's audit-named files) or is not root's: refused before any
# run, nothing written or removed.
other=$root/srv/other
mkdir -p "$other"
for i in $(seq -w 10 40); do echo "# Audit run @ x" >"$other/audit-20240101-0000$i.tsv"; done
chown -R 65534:65534 "$other"
other_before=$(listing "$other")
state_before=$(listing "$root$state")
for dir in "$state" "$textfiles"; do
  mv "$root$dir" "$root$dir.real"
  ln -s /srv/other "$root$dir"
  if out=$(run_unit 2>&1); then fail "$dir as a symbolic link accepted: $out"; else
    contains "$dir as a symbolic link refused" "$out" "$dir is a symbolic link"
  fi
  rm "$root$dir"
  mv "$root$dir.real" "$root$dir"
  chown 65534 "$root$dir"
  if out=$(run_unit 2>&1); then fail "$dir of another user accepted: $out"; else
    contains "$dir of another user refused" "$out" "$dir is owned by uid 65534, not by root"
  fi
  chown 0 "$root$dir"
done
# A state directory that others may write to, or a directory above either
# directory that someone else may swap (but the textfile directory's parent,
# node_exporter's by design): refused before any run, nothing written. In
# the state directory of mode 1777 another user has made directories at the
# names of the next minute's reports: they stay as they were, empty.
mapfile -t precreated < <(for s in $(seq 0 59); do date -u -d "+$s sec" +audit-%Y%m%d-%H%M%S.tsv; done)
while IFS='|' read -r path mode owner message; do
  was=$(stat -c '%a %u' "$root$path")
  [[ $mode == - ]] || chmod "$mode" "$root$path"
  [[ $owner == - ]] || chown "$owner" "$root$path"
  if [[ $path == "$state" && $mode == 1777 ]]; then
    in_root setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd "$1" && shift && mkdir -- "$@"' sh "$state" "${precreated[@]}"
  fi
  if out=$(run_unit 2>&1); then fail "$path of mode $mode, owner $owner accepted: $out"; else
    contains "$path of mode $mode, owner $owner refused" "$out" "$message"
  fi
  if [[ $path == "$state" && $mode == 1777 ]]; then
    expect_same "state directory of mode 1777: the other user's directories left empty" "" \
      "$(cd "$root$state" && find "${precreated[@]}" -mindepth 1)"
    (cd "$root$state" && rm -rf -- "${precreated[@]}")
  fi
  chmod "${was% *}" "$root$path"
  chown "${was#* }" "$root$path"
done <<EOF
$state|1777|-|$state is writable by group or others (mode 1777); refusing to keep reports there
$state|0775|-|$state is writable by group or others (mode 775); refusing to keep reports there
/var/lib|-|65534|/var/lib, above $state, is owned by uid 65534, not by root; refusing to write there
/var/lib|0777|-|/var/lib, above $state, is writable by group or others (mode 777); refusing to write there
/var|0775|-|/var, above $state, is writable by group or others (mode 775); refusing to write there
EOF
expect_same "refused directories: the other user's files untouched" "$other_before" "$(listing "$other")"
expect_same "refused directories: the state directory untouched" "$state_before" "$(listing "$root$state")"
expect_same "refused directories: no metrics written" "" "$(ls -A "$root$textfiles")"

# As systemd starts the unit: the file system read-only except the
# ReadWritePaths, a private /tmp and /var/tmp, no new privileges, a clean
# environment with systemd's PATH.
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/var/tmp"
for p in "${rw_paths[@]}"; do mount --bind "$root$p" "$root$p"; done
mkdir -p "$root/etc/corvane-audit"
for d in "" /usr /etc /var; do mount -o remount,bind,ro "$root$d"; done
# The settings file, writable by the test alone.
settings=$rw/settings
: >"$settings"
mount --bind "$settings" "$root/etc/default/corvane-audit"

# The waiver file's directory, writable by the test alone.
waiver_dir=$rw/waivers
mkdir -m 0755 "$waiver_dir"
mount --bind "$waiver_dir" "$root/etc/corvane-audit"

# Bad settings: refused, nothing of them run or expanded, nothing written,
# and the journal gets the reason without the audit's hint to try --help.
while IFS='|' read -r line message; do
  printf '%s\n' "$line" >"$settings"
  if out=$(run_unit 2>&1); then
    fail "settings '$line' accepted: $out"
  else
    contains "settings '$line' refused" "$out" "$message"
    [[ $out != *"For more information"* ]] || fail "settings '$line': the usage hint reached the log: $out"
  fi
done <<'EOF'
CORVANE_AUDIT_GROUP=$(touch /var/lib/corvane-audit/ran)|invalid value '$(touch /var/lib/corvane-audit/ran)'
CORVANE_AUDIT_GROUP=proxmox_ceph|CORVANE_AUDIT_GROUP: invalid value 'proxmox_ceph': write proxmox-ceph
CORVANE_AUDIT_GROUP=Ceph|CORVANE_AUDIT_GROUP: invalid value 'Ceph' (ceph, proxmox-ceph or samba)
CORVANE_AUDIT_WAIVERS=waivers.yaml|/etc/default/corvane-audit:1: CORVANE_AUDIT_WAIVERS is an absolute path, not 'waivers.yaml'
CORVANE_AUDIT_WAIVERS=/etc/corvane-audit/none.yaml|CORVANE_AUDIT_WAIVERS: /etc/corvane-audit/none.yaml does not exist
CORVANE_AUDIT_WAIVERS=/etc/corvane-audit|CORVANE_AUDIT_WAIVERS: /etc/corvane-audit is not a regular file
CORVANE_AUDIT_OPTIONS=--check=no-such-check|invalid value 'no-such-check'
CORVANE_AUDIT_OPTIONS=-c *|invalid value '*'
CORVANE_AUDIT_GRUOP=samba|/etc/default/corvane-audit:1: unknown setting CORVANE_AUDIT_GRUOP
export CORVANE_AUDIT_GROUP=samba|/etc/default/corvane-audit:1: not a NAME=value line
CORVANE_AUDIT_OPTIONS=--output /var/lib/prometheus/node-exporter/corvane_audit.prom|CORVANE_AUDIT_OPTIONS: --output is not allowed here
CORVANE_AUDIT_OPTIONS=-f json --output=/var/lib/corvane-audit/x.tsv|CORVANE_AUDIT_OPTIONS: --output is not allowed here
CORVANE_AUDIT_OPTIONS=-f json -o/tmp/x|CORVANE_AUDIT_OPTIONS: -o is not allowed here
CORVANE_AUDIT_OPTIONS=-io x|CORVANE_AUDIT_OPTIONS: -o is not allowed here
CORVANE_AUDIT_OPTIONS=--host=node2|CORVANE_AUDIT_OPTIONS: --host is not allowed here
CORVANE_AUDIT_OPTIONS=-iH node2|CORVANE_AUDIT_OPTIONS: -H is not allowed here
CORVANE_AUDIT_OPTIONS=-u admin|CORVANE_AUDIT_OPTIONS: -u is not allowed here
CORVANE_AUDIT_OPTIONS=-k /root/.ssh/id_ed25519|CORVANE_AUDIT_OPTIONS: -k is not allowed here
CORVANE_AUDIT_OPTIONS=--check-group samba|CORVANE_AUDIT_OPTIONS: --check-group is not allowed here
CORVANE_AUDIT_OPTIONS=samba|CORVANE_AUDIT_OPTIONS: 'samba' is not an option
CORVANE_AUDIT_OPTIONS=-c -o x|CORVANE_AUDIT_OPTIONS: -c needs a value
CORVANE_AUDIT_OPTIONS=-f json --check|CORVANE_AUDIT_OPTIONS: --check needs a value
EOF
expect_same "bad settings: the state directory unchanged" "$state_before" "$(listing "$root$state")"
# Those the audit refuses (an unknown check) are failed runs in the job's
# gauges; no other metrics are written.
expect_same "bad settings: no metrics written but the job's gauges" corvane_audit_run.prom "$(ls -A "$root$textfiles")"
contains "bad settings: the runs the audit refused count as failed" "$(cat "$root$textfiles/corvane_audit_run.prom")" \
  'corvane_audit_run_success{host="fixture-node"} 0'

# run_status WHAT SUCCESS SINCE: the job's own gauges say SUCCESS (1 or 0)
# for a run that ended at or after SINCE (the time before it started).
run_status() {
  local what=$1 want=$2 since=$3 prom=$root$textfiles/corvane_audit_run.prom text out t
  text=$(cat "$prom" 2>/dev/null || true)
  contains "job's gauges: run_success $want ($what)" "$text" "corvane_audit_run_success{host=\"fixture-node\"} $want"
  t=$(sed -n 's/^corvane_audit_run_timestamp_seconds{host="fixture-node"} \([0-9]*\)$/\1/p' <<<"$text")
  if [[ -n $t ]] && ((since <= t && t <= $(date +%s))); then ok "job's gauges: the run's time ($what)"; else
    fail "job's gauges: the run's time $t not within $since and now ($what):"$'\n'"$text"
  fi
  if out=$(promtool check metrics <"$prom" 2>&1); then ok "job's gauges: promtool check metrics ($what)"; else fail "job's gauges: promtool ($what): $out"; fi
}

# Two runs: the table form (the default), then JSON with the settings quoted,
# commented, with CRLF line ends and a byte order mark. Each adds a report
# and leaves the metrics of its own report; the reports are pruned by age to
# the newest 30, the new one among them, and the other files left alone.
run_case() {  # run_case N WHAT TEXT [FILES]: run N with the settings written; TEXT is in its report; FILES in the textfile directory
  local n=$1 what=$2 want=$3 files=${4:-corvane_audit.prom corvane_audit_run.prom} reports new out prom started
  # A second apart, so that the two reports have names of their own.
  ((n == 1)) || sleep 1
  started=$(date +%s)
  if out=$(run_unit 2>&1); then ok "service command ran ($what)"; else fail "service command failed ($what): $out"; fi
  # The record of the audit's version beside the reports, checked apart.
  reports=$(cd "$root$state" && ls -A | grep -vx '\.audit-version\.json')
  digest=$(sha256sum <"$root/usr/bin/corvane-audit")
  expect_same "version record: the installed audit's version and SHA-256 ($what)" \
    "{\"binary\": \"/usr/bin/corvane-audit\", \"sha256\": \"${digest%% *}\", \"version\": \"$upstream\"}" \
    "$(cat "$root$state/.audit-version.json" 2>&1)"
  new=$(comm -13 <(printf '%s\n' "${past[@]}" "${future[@]}" "${foreign[@]}" run-order | sort) <(sort <<<"$reports"))
  if [[ $new =~ ^audit-[0-9]{8}-[0-9]{6}\.tsv$ ]]; then ok "new report $new ($what)"; else fail "new report ($what): '$new'"; fi
  past+=("$new")
  expect_same "reports: the newest 30 by run time kept, the new one among them; the ones named for later and other files left alone ($what)" \
    "$(printf '%s\n' "${past[@]: -30}" "${future[@]}" "${foreign[@]}" run-order | sort)" "$(sort <<<"$reports")"
  expect_same "run-order: the kept reports in the order the job took them ($what)" \
    "$(printf '%s\n' "${past[@]: -30}")" "$(cat "$root$state/run-order")"
  run_status "run ($what)" 1 "$started"
  [[ -z $new ]] || contains "report: the samba group's results ($what)" "$(cat "$root$state/$new")" "$want"
  expect_same "textfile directory: $files ($what)" "$files" "$(ls -A "$root$textfiles" | tr '\n' ' ' | sed 's/ $//')"
  prom=$root$textfiles/corvane_audit.prom
  [[ -f $prom ]] || return 0
  if out=$(promtool check metrics <"$prom" 2>&1); then ok "promtool check metrics ($what)"; else fail "promtool ($what): $out"; fi
  contains "metrics: both checks of this host failed ($what)" "$(cat "$prom")" \
    'corvane_audit_check_status{host="fixture-node",check_id="samba-version",status="FAIL"} 1' \
    'corvane_audit_check_status{host="fixture-node",check_id="ctdb-rados-helper",status="FAIL"} 1'
}
echo CORVANE_AUDIT_GROUP=samba >"$settings"
run_case 1 table $'samba-version\tFAIL\t1 of 2 Samba packages are NOT the Corvane build'
printf '\xef\xbb\xbfCORVANE_AUDIT_GROUP="samba"\r\n# audited hourly\r\nCORVANE_AUDIT_OPTIONS='"'-f json'"'\r\nCORVANE_AUDIT_HISTORY_PAGE=yes\r\n' >"$settings"
run_case 2 json '"check_id": "ctdb-rados-helper",' "corvane_audit.html corvane_audit.prom corvane_audit_run.prom"
# The audit's report names its version in its header, which is the
# report's own word: the job's record stands beside it and changes nothing.
header_version=$(head -n 1 "$root$state/${past[-1]}")
header_version=${header_version#* | version: }
contains "metrics: the report's version from its own header, not the record" "$(cat "$root$textfiles/corvane_audit.prom")" \
  "corvane_audit_build_info{version=\"$header_version\"} 1"
# The first run's report is the second's history: the FAIL stands since it,
# on the page and in the metrics.
first_time=$(stat -c %Y "$root$state/${past[-2]}")
contains "metrics: since when the FAIL stands, from the first run's report" "$(cat "$root$textfiles/corvane_audit.prom")" \
  "corvane_audit_finding_since_timestamp_seconds{host=\"fixture-node\",check_id=\"samba-version\"} $first_time."
page=$(cat "$root$textfiles/corvane_audit.html")
contains "history page: the trend and the marks" "$page" \
  '<section id="history"><h2>History (' 'class="since">since '
# The history is the kept reports of earlier runs, in run order: the oldest
# kept January report and the first run's, none of those named for 2099.
contains "history page: the kept reports of earlier runs" "$page" "$state/${past[-30]}" "$state/${past[-2]}"
expect_same "history page: no report named for a later time" "" "$(grep -o 'audit-2099[0-9-]*\.tsv' <<<"$page" | sort -u)"

# Waivers in the timer's settings: the file root's alone, or refused before
# the audit runs; an entry that does not parse names its line, and the
# metrics of the last run stay as they were.
printf 'CORVANE_AUDIT_GROUP=samba\nCORVANE_AUDIT_WAIVERS=/etc/corvane-audit/waivers.yaml\n' >"$settings"
good_waivers='- check: samba-version
  hosts: fixture-*
  reason: the Corvane build is rolled out next week
  expires: 2099-12-31
'
prom=$root$textfiles/corvane_audit.prom
prom_before=$(cat "$prom")
reports_before=$(cd "$root$state" && ls -A | sort)
while IFS='|' read -r what setup message; do
  rm -rf "${waiver_dir:?}"/*
  chmod 0755 "$waiver_dir"
  printf '%s' "$good_waivers" >"$waiver_dir/good.yaml"
  (cd "$waiver_dir" && eval "$setup")
  if out=$(run_unit 2>&1); then fail "waiver file $what accepted: $out"; else
    contains "waiver file $what refused" "$out" "$message"
  fi
done <<'EOF'
of another user|cp good.yaml waivers.yaml && chown 65534 waivers.yaml|CORVANE_AUDIT_WAIVERS: /etc/corvane-audit/waivers.yaml is owned by uid 65534, not by root
writable by the group|cp good.yaml waivers.yaml && chmod 0664 waivers.yaml|/etc/corvane-audit/waivers.yaml is writable by group or others (mode 664)
writable by others|cp good.yaml waivers.yaml && chmod 0646 waivers.yaml|/etc/corvane-audit/waivers.yaml is writable by group or others (mode 646)
as a symbolic link|ln -s good.yaml waivers.yaml|CORVANE_AUDIT_WAIVERS: /etc/corvane-audit/waivers.yaml is a symbolic link
in a directory others may write to|cp good.yaml waivers.yaml && chmod 0777 .|/etc/corvane-audit, above /etc/corvane-audit/waivers.yaml, is writable by group or others (mode 777)
with a bad entry|{ cat good.yaml; printf -- '- check: ctdb-rados-helper\n  reason: soon\n  expires: next week\n'; } >waivers.yaml|/etc/corvane-audit/waivers.yaml: line 7 (byte 169): waiver "expires" is not a date YYYY-MM-DD: 'next week'
EOF
expect_same "refused waiver files: the last metrics left as they were" "$prom_before" "$(cat "$prom")"
rm -rf "${waiver_dir:?}"/*
chmod 0755 "$waiver_dir"
printf '%s' "$good_waivers" >"$waiver_dir/waivers.yaml"
sleep 1
if out=$(run_unit 2>&1); then ok "service command ran with a waiver file"; else fail "service command with a waiver file: $out"; fi
contains "metrics: the timer's waiver applies to this host" "$(cat "$prom")" \
  'corvane_audit_check_waived{host="fixture-node",check_id="samba-version"} 1' \
  'corvane_audit_check_waived{host="fixture-node",check_id="ctdb-rados-helper"} 0'
# The reports of the runs with a bad entry and of this one are history now.
while IFS= read -r f; do past+=("$f"); done < <(comm -13 <(cat <<<"$reports_before") <(cd "$root$state" && ls -A | sort))

# --- racing the job: another user changes the directories while it runs
# Outside systemd (in this private mount namespace, the file system writable
# again): node_exporter's parent directory is the prometheus user's (here
# uid 65534). A fake corvane-audit lets a racer of that user go and waits
# until it is done before the real audit runs, so the race is the same on
# every run: the job has checked and opened the directories by then.
for p in "${rw_paths[@]}"; do umount "$root$p"; done
for d in "" /usr /etc /var; do mount -o remount,bind,rw "$root$d"; done
race=$root/tmp/race
mkdir -p "$race"
chmod 1777 "$race"
cp "$root/usr/bin/corvane-audit" "$race/corvane-audit"
cat >"$rw/fake-audit" <<'EOF'
#!/bin/bash
: >/tmp/race/go
for ((i = 0; i < 300; i++)); do
  [[ ! -e /tmp/race/done ]] || exec -a /usr/bin/corvane-audit /tmp/race/corvane-audit "$@"
  sleep 0.1
done
echo "fake corvane-audit: the racer did not finish" >&2
exit 90
EOF
chmod 0755 "$rw/fake-audit"
mount --bind "$rw/fake-audit" "$root/usr/bin/corvane-audit"
chown 65534:65534 "$root/var/lib/prometheus"
printf 'CORVANE_AUDIT_GROUP=samba\nCORVANE_AUDIT_HISTORY_PAGE=yes\n' >"$settings"
race_run() {  # race_run SCRIPT: the job's run while uid 65534 runs SCRIPT once the audit starts (never if it does not); its output in $out
  rm -f "$race/go" "$race/done"
  in_root setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
    for ((i = 0; i < 300; i++)); do [[ -e /tmp/race/go ]] && break; sleep 0.1; done
    [[ -e /tmp/race/go ]] || exit 0
    bash -c "$1"
    : >/tmp/race/done' racer "$1" &
  local racer=$! status=0
  out=$(run_unit 2>&1) || status=$?
  wait "$racer" || true
  return "$status"
}
# The textfile directory swapped for a link to a directory of root's that
# the racer chose (a page there to be replaced): the job writes through what
# it opened, the other directory keeps its page.
victim=$root/srv/victim
mkdir -p "$victim"
echo "root's own page" >"$victim/corvane_audit.html"
victim_before=$(listing "$victim")
rm -f "$root$textfiles"/corvane_audit*
moved=$root$textfiles.moved
if race_run "mv $textfiles $textfiles.moved && ln -s /srv/victim $textfiles"; then
  ok "textfile directory swapped for a link during the run: the job ran"
else
  fail "textfile directory swapped for a link during the run: the job failed: $out"
fi
expect_same "textfile directory swapped: the racer's link in place" /srv/victim "$(readlink "$root$textfiles" || true)"
expect_same "textfile directory swapped: the directory it led to untouched" "$victim_before" "$(listing "$victim")"
expect_same "textfile directory swapped: the outputs in the directory the job opened" \
  "corvane_audit.html corvane_audit.prom corvane_audit_run.prom" "$(ls -A "$moved" | tr '\n' ' ' | sed 's/ $//')"
contains "textfile directory swapped: the metrics of this run" "$(cat "$moved/corvane_audit.prom" 2>/dev/null)" \
  'corvane_audit_check_status{host="fixture-node",check_id="samba-version",status="FAIL"} 1'
rm "$root$textfiles"
mv "$moved" "$root$textfiles"
# A textfile directory that everyone may write to (root's, mode 1777): the
# racer makes directories at the outputs' names, each with a forged metrics
# file. The job refuses to replace them and never moves its files inside.
rm -f "$root$textfiles"/corvane_audit*
chmod 1777 "$root$textfiles"
forge='for f in corvane_audit.prom corvane_audit.html; do mkdir '"$textfiles"'/$f && echo "corvane_audit_info{version=\"forged\"} 1" >'"$textfiles"'/$f/forged.prom; done'
forged_listing() { (cd "$root$textfiles" && find . -mindepth 1 -printf '%P %U\n' | sort); }
if race_run "$forge"; then fail "directories at the outputs' names: the job succeeded: $out"; else
  contains "directories at the outputs' names: refused" "$out" "cannot replace $textfiles/corvane_audit."
fi
expect_same "directories at the outputs' names: only the racer's files there, and the job's gauges" \
  $'corvane_audit.html 65534\ncorvane_audit.html/forged.prom 65534\ncorvane_audit.prom 65534\ncorvane_audit.prom/forged.prom 65534\ncorvane_audit_run.prom 0' \
  "$(forged_listing)"
contains "directories at the outputs' names: the run counts as failed" "$(cat "$root$textfiles/corvane_audit_run.prom")" \
  'corvane_audit_run_success{host="fixture-node"} 0'
rm -rf "$root$textfiles"/corvane_audit*
chmod 0755 "$root$textfiles"
chown 0:0 "$root/var/lib/prometheus"
umount "$root/usr/bin/corvane-audit"

# --- the job under faults: a full disk, an audit cut short, a clock stepped back
# Outside systemd still. A fake corvane-audit, chosen per case by
# /tmp/fault/mode, either runs the real audit (a copy) or writes part of a
# report as the audit names it and stops. A run that fails keeps no report
# of its own and no run directory, leaves the last metrics byte for byte and
# the order of the runs as they were, and says in the job's gauges that it
# failed.
fault=$root/tmp/fault
mkdir -p "$fault"
cp "$root/usr/bin/corvane-audit" "$fault/corvane-audit"
cat >"$rw/fault-audit" <<'EOF'
#!/bin/bash
name=audit-$(date -u +%Y%m%d-%H%M%S).tsv
header="# Audit run @ $(date -u +%Y-%m-%dT%H:%M:%S.000+00:00) | version: 2.2.0 (git:fault)"
row=$'samba-version\tFAIL\t1 of 2 Samba packages are NOT the Corvane build\tinstall the Corvane build'
case $(cat /tmp/fault/mode) in
  real) exec -a /usr/bin/corvane-audit /tmp/fault/corvane-audit "$@" ;;
  # The disk fills up once the report is written: the job's own writes fail.
  fill)
    /tmp/fault/corvane-audit "$@" || exit
    cat /dev/zero >>/var/lib/corvane-audit/filler 2>/dev/null
    exit 0
    ;;
  killed)
    printf '%s\n%s' "$header" "${row:0:30}" >"$name"
    kill -KILL $$
    ;;
  cut-row) printf '%s\n%s' "$header" "${row:0:30}" >"$name" ;;
  cut-header) printf '%s' "${header:0:20}" >"$name" ;;
  header-only) printf '%s\n' "$header" >"$name" ;;
  cut-json) printf '%s\n{\n  "results": [\n    {\n      "check_id": "samba-version",\n' "$header" >"$name" ;;
  garbled) printf '%s\nsamba-version\n' "$header" >"$name" ;;
esac
EOF
chmod 0755 "$rw/fault-audit"
mount --bind "$rw/fault-audit" "$root/usr/bin/corvane-audit"
printf 'CORVANE_AUDIT_GROUP=samba\nCORVANE_AUDIT_HISTORY_PAGE=yes\n' >"$settings"
echo real >"$fault/mode"
if out=$(run_unit 2>&1); then ok "faults: a good run first"; else fail "faults: the good run failed: $out"; fi
metrics_before=$(cat "$root$textfiles/corvane_audit.prom" "$root$textfiles/corvane_audit.html")
# The state directory but for the file that fills the disk.
state_listing() { listing "$root$state" | { grep -v '^filler ' || true; }; }
while IFS='|' read -r mode disk message; do
  echo "$mode" >"$fault/mode"
  if [[ $disk != - ]]; then
    # A small file system of its own over the state directory, filled up
    # (all of it, or by the fake once the report is written).
    mount -t tmpfs -o "size=$disk,mode=0755" tmpfs "$root$state"
    : >"$root$state/filler"
    [[ $mode == fill ]] || cat /dev/zero >>"$root$state/filler" 2>/dev/null || true
  fi
  before=$(state_listing)
  sleep 1
  started=$(date +%s)
  if out=$(run_unit 2>&1); then fail "faults: $mode accepted: $out"; else contains "faults: $mode refused" "$out" "$message"; fi
  expect_same "faults: $mode: no report kept, the run's order as it was" "$before" "$(state_listing)"
  expect_same "faults: $mode: the last metrics and page as they were" "$metrics_before" \
    "$(cat "$root$textfiles/corvane_audit.prom" "$root$textfiles/corvane_audit.html")"
  run_status "faults: $mode" 0 "$started"
  [[ $disk == - ]] || umount "$root$state"
done <<'EOF'
real|16k|corvane-audit exited with status
fill|256k|cannot write the order of the runs into /var/lib/corvane-audit (is the disk full?); the report is not kept
killed|-|corvane-audit exited with status 137
cut-row|-|the report of corvane-audit is not whole
cut-header|-|the report of corvane-audit is not whole
header-only|-|the report of corvane-audit is not whole
cut-json|-|the report of corvane-audit does not read as a report
garbled|-|the report of corvane-audit does not read as a report
EOF
echo real >"$fault/mode"
sleep 1
started=$(date +%s)
if out=$(run_unit 2>&1); then ok "faults: the next good run"; else fail "faults: the next good run failed: $out"; fi
run_status "faults: the next good run" 1 "$started"

# The clock stepped back. The reports' names and times carry the clock of
# their runs: the job's first kept run was made while the clock was three
# hours ahead, then 28 runs of yesterday's, then the last one an hour ahead;
# the clock then went back to now. Besides, an unlisted report named two
# hours ahead (a clock that was wrong, before the job kept an order). The
# new run is the newest all the same: its history is the listed runs in the
# order they ran, the FAIL stands since the last one before it, the first
# run (named the latest) is the one pruned, and the unlisted one is left out
# and left alone.
mount -t tmpfs -o size=4m,mode=0755 tmpfs "$root$state"
now=$(date +%s)
stamp() { date -u -d "@$1" +%Y%m%d-%H%M%S; }
put_report() {  # put_report NAME_TIME STATUS: a report of samba-version named and timed for NAME_TIME
  local f
  f=audit-$(stamp "$1").tsv
  printf '# Audit run @ %s | version: 2.2.0 (git:clock)\nsamba-version\t%s\tout\tfix\n' \
    "$(date -u -d "@$1" +%Y-%m-%dT%H:%M:%S.000+00:00)" "$2" >"$root$state/$f"
  touch -d "@$1" "$root$state/$f"
  echo "$f"
}
first=$(put_report $((now + 3 * 3600)) PASS)
ran=("$first")
for i in $(seq 28); do ran+=("$(put_report $((now - 86400 + i * 60)) PASS)"); done
last=$(put_report $((now + 3600)) FAIL)
ran+=("$last")
unlisted=$(put_report $((now + 2 * 3600)) PASS)
printf '%s\n' "${ran[@]}" >"$root$state/run-order"
if out=$(run_unit 2>&1); then ok "clock stepped back: the job ran"; else fail "clock stepped back: the job failed: $out"; fi
# The job's version record stands beside the reports (checked above).
new=$(comm -13 <(printf '%s\n' "${ran[@]}" "$unlisted" run-order .audit-version.json | sort) <(cd "$root$state" && ls -A | sort))
if [[ $new =~ ^audit-[0-9]{8}-[0-9]{6}\.tsv$ && $new < $last ]]; then ok "clock stepped back: the new report $new, named before the last run's"; else
  fail "clock stepped back: new report '$new'"
fi
expect_same "clock stepped back: the first run pruned, the new report and the unlisted one kept" \
  "$(printf '%s\n' "${ran[@]:1}" "$new" "$unlisted" run-order .audit-version.json | sort)" "$(cd "$root$state" && ls -A | sort)"
expect_same "clock stepped back: run-order in the order the runs ran, the new one last" \
  "$(printf '%s\n' "${ran[@]:1}" "$new")" "$(cat "$root$state/run-order")"
# The collector orders the history by the files' times: they follow the run order now.
times=$(cd "$root$state" && for f in "${ran[@]:1}" "$new"; do stat -c %.9Y "$f"; done)
expect_same "clock stepped back: the files' times in run order" "$times" "$(sort -g -u <<<"$times")"
prom=$(cat "$root$textfiles/corvane_audit.prom")
since=$(sed -n 's/^corvane_audit_finding_since_timestamp_seconds{host="fixture-node",check_id="samba-version"} \([0-9]*\).*/\1/p' <<<"$prom")
expect_same "clock stepped back: the FAIL stands since the last run before the step" \
  "$(stat -c %Y "$root$state/$last")" "$since"
page=$(cat "$root$textfiles/corvane_audit.html")
contains "clock stepped back: the history page holds the listed runs" "$page" "$state/$last" "$state/${ran[1]}"
expect_same "clock stepped back: the pruned and the unlisted report are no history" "" \
  "$(grep -oF -e "$first" -e "$unlisted" <<<"$page" | sort -u)"
run_status "clock stepped back" 1 "$now"
umount "$root$state"
umount "$root/usr/bin/corvane-audit"

# --- completions in real shells
# The ids as the parser lists them when it refuses one, the groups as -a lists them.
ids=$( (in_root corvane-audit --check '' 2>&1 || true) | sed -n 's/^ *\[possible values: \(.*\)\]$/\1/p' | sed 's/, /\n/g')
groups=$(in_root corvane-audit -a | sed -n 's/^Audit group: //p')
[[ -n $ids && -n $groups ]] || fail "no check ids or groups listed by the installed binary"

bash_complete() {  # bash_complete LINE: the candidates at the end of LINE, sorted
  local command=${1%% *}
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    registered=$(complete -p "$2") || exit 1
    [[ $registered =~ -F\ ([^ ]+) ]] || exit 1
    # The words as bash splits them: at blanks, and "=" a word of its own.
    COMP_LINE=$3 COMP_POINT=${#3}
    line=${3//=/ = }
    read -r -a COMP_WORDS <<<"$line"
    [[ $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "${BASH_REMATCH[1]}" "$2" "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$root/usr/share/bash-completion/completions/$command" "$command" "$1" | sort
}
expect_same "bash: --check <Tab> offers the check ids" "$(sort <<<"$ids")" "$(bash_complete 'corvane-audit --check ')"
expect_same "bash: -g <Tab> offers the groups" "$(sort <<<"$groups")" "$(bash_complete 'corvane-audit -g ')"
expect_same "bash: --check=sw<Tab>" "swap-off" "$(bash_complete 'corvane-audit --check=sw')"
expect_same "bash: --list-<Tab>" $'--list-all-group-checks\n--list-group-checks' "$(bash_complete 'corvane-audit --list-')"
expect_same "bash: a group as the argument" "proxmox-ceph" "$(bash_complete 'corvane-audit -f json pr')"
expect_same "bash: corvane-report --pro<Tab>" "--prometheus" "$(bash_complete 'corvane-report --pro')"

fish_complete() {  # fish_complete LINE: the candidates, sorted, without descriptions
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
    "$root/usr/share/fish/vendor_completions.d/corvane-audit.fish" "$1" | cut -f1 | sort
}
expect_same "fish: --check <Tab> offers the check ids" "$(sort <<<"$ids")" "$(fish_complete 'corvane-audit --check ')"
expect_same "fish: -g <Tab> offers the groups" "$(sort <<<"$groups")" "$(fish_complete 'corvane-audit -g ')"

# zsh, typed into a terminal: the listing under the prompt holds every id.
sock=$scratch/tmux.sock
trap 'tmux -S "$sock" kill-server 2>/dev/null || true' EXIT
tmux -S "$sock" -f /dev/null new-session -d -x 250 -y 50 env -i TERM=screen HOME="$scratch" zsh -f
zsh_complete() {  # zsh_complete LINE: the screen after LINE and a Tab
  tmux -S "$sock" send-keys C-u C-l "$1" Tab
  local i screen
  for i in $(seq 50); do
    sleep 0.1
    screen=$(tmux -S "$sock" capture-pane -p)
    [[ $screen == *"${2:-}"* ]] && break
  done
  printf '%s\n' "$screen"
}
tmux -S "$sock" send-keys "fpath=($root/usr/share/zsh/vendor-completions \$fpath); autoload -Uz compinit; compinit -u -D; echo compinit-done" Enter
for i in $(seq 50); do
  tmux -S "$sock" capture-pane -p | grep -qx compinit-done && break
  sleep 0.1
done
screen=$(zsh_complete 'corvane-audit --check ' "$(tail -n 1 <<<"$ids")")
# shellcheck disable=SC2086
contains "zsh: --check <Tab> offers the check ids" "$screen" $ids
screen=$(zsh_complete 'corvane-audit -g ' proxmox-ceph)
# shellcheck disable=SC2086
contains "zsh: -g <Tab> offers the groups" "$screen" $groups

if ((failures)); then
  echo "package_test: $failures failure(s)" >&2
  exit 1
fi
echo "package_test: all passed"
