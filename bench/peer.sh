#!/bin/sh
# The ceph group audit as an operator would script it: the same probes (the
# same commands with the same arguments, the same files), one `case` per
# rule, a line per rule and a summary on standard output. Shell built-ins do
# the reading and the matching, so the only programs started are the ones the
# audit starts itself. The benchmark's reference point, not a tool.
set -u

pass=0 fail=0 warn=0
report() {  # report ID STATUS TEXT
  printf '%-22s %-6s %s\n' "$1" "$2" "$3"
  case $2 in
    PASS) pass=$((pass + 1)) ;;
    FAIL) fail=$((fail + 1)) ;;
    *) warn=$((warn + 1)) ;;
  esac
}
tab='	'
nl='
'

# Distribution family from /etc/os-release: ID, then the words of ID_LIKE.
family=unknown
if [ -r /etc/os-release ]; then
  id="" like=""
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      ID=*) id=${line#ID=} ;;
      ID_LIKE=*) like=${line#ID_LIKE=} ;;
    esac
  done </etc/os-release
  id=${id#\"} id=${id%\"} id=${id#\'} id=${id%\'}
  like=${like#\"} like=${like%\"} like=${like#\'} like=${like%\'}
  for w in $id $like; do
    case $w in
      debian | ubuntu) family=debian; break ;;
      centos | fedora | rocky | rhel) [ "$family" = unknown ] && family=rhel ;;
    esac
  done
fi

# ceph-tuned-adm
case $family in
  debian) report ceph-tuned-adm PASS "tuned-adm is not applicable on Debian-family systems" ;;
  *)
    if which tuned-adm >/dev/null 2>&1; then
      expected=${CEPH_TUNED_PROFILE-network-latency}
      active=$(tuned-adm active 2>/dev/null)
      case $active in
        *:*) active=${active#*:} active=${active%%:*}
             active=${active#"${active%%[! ]*}"} active=${active%"${active##*[! ]}"} ;;
        *) active=unknown ;;
      esac
      if [ "$active" = "$expected" ]; then
        report ceph-tuned-adm PASS "Active tuned profile: \`$active\` (verification succeeded)"
      else
        report ceph-tuned-adm WARN "Expected tuned profile: \`$expected\` but active profile is \`$active\`"
      fi
    else
      report ceph-tuned-adm WARN "tuned‑adm binary not found"
    fi ;;
esac

# udev_write_cache_check
rule='ACTION=="add", SUBSYSTEM=="scsi_disk", ATTR{cache_type}:="write through"'
file=""
for f in /etc/udev/rules.d/99-ceph-write-through.rules /lib/udev/rules.d/99-ceph-write-through.rules; do
  if [ -e "$f" ]; then file=$f; break; fi
done
case $file in
  "") report udev_write_cache_check WARN "No udev rule file found for Ceph write‑through" ;;
  *)
    if [ ! -r "$file" ]; then
      report udev_write_cache_check FAIL "Failed to read udev rule file: cannot read $file"
    else
      found=no
      while read -r line || [ -n "$line" ]; do
        if [ "$line" = "$rule" ]; then found=yes; break; fi
      done <"$file"
      case $found in
        yes) report udev_write_cache_check PASS "Udev rule found and correctly configured at $file" ;;
        *) report udev_write_cache_check FAIL "Udev rule file $file exists but does not contain the required line" ;;
      esac
    fi ;;
esac

# write_cache_check
count=0 bad=0 list=""
for f in /sys/class/scsi_disk/*/cache_type; do
  [ -e "$f" ] || continue
  count=$((count + 1))
  mode=""
  read -r mode <"$f" || [ -n "$mode" ]
  dev=${f%/cache_type} dev=${dev##*/}
  if [ "$mode" != "write through" ]; then
    bad=$((bad + 1)) list="$list${list:+$nl}$dev → $mode"
  fi
done
case $count/$bad in
  0/*) report write_cache_check WARN "No /sys/class/scsi_disk/*/cache_type files found" ;;
  */0) report write_cache_check PASS "All devices report write‑through" ;;
  *) report write_cache_check FAIL "Found $bad device(s) not using write‑through:$nl$list" ;;
esac

# cpu-tuning
boost=""
if [ -e /sys/devices/system/cpu/intel_pstate/no_turbo ]; then
  read -r v </sys/devices/system/cpu/intel_pstate/no_turbo || true
  case ${v-} in 0) boost=on ;; *) boost=off ;; esac
elif [ -e /sys/devices/system/cpu/cpufreq/boost ]; then
  read -r v </sys/devices/system/cpu/cpufreq/boost || true
  case ${v-} in 1) boost=on ;; *) boost=off ;; esac
fi
case $boost in
  on) report cpu-tuning PASS "CPU boost state: supported & active" ;;
  off) report cpu-tuning WARN "CPU boost state: supported but NOT active" ;;
  *) report cpu-tuning WARN 'CPU boost state: error: ParseError("Unable to retrieve boost state")' ;;
esac

# disk-io-scheduler
status=PASS msgs=""
for d in /sys/block/*; do
  name=${d##*/}
  case $name in
    sd*)
      rot=""
      if read -r rot <"$d/queue/rotational" 2>/dev/null || [ -n "$rot" ]; then
        case $rot in 1) expected=mq-deadline ;; *) expected=kyber ;; esac
      else
        expected=unknown status=WARN
      fi ;;
    nvme*) expected=none ;;
    *) continue ;;
  esac
  current=unknown
  if read -r sched <"$d/queue/scheduler" 2>/dev/null || [ -n "${sched-}" ]; then
    set -f
    for w in $sched; do
      case $w in \[*) current=${w#[} current=${current%]}; break ;; esac
    done
    set +f
  else
    current=cannot-read
  fi
  [ "$current" = "$expected" ] || status=WARN
  msgs="$msgs${msgs:+; }$name uses $current (expected $expected)"
done
[ -n "$msgs" ] || { msgs="no matching block devices found"; status=WARN; }
report disk-io-scheduler "$status" "$msgs"

# swap-off
active=$(swapon --noheadings --show=NAME 2>/dev/null)
if [ -z "$active" ] && [ -r /proc/swaps ]; then
  first=yes
  while read -r dev rest || [ -n "${dev-}" ]; do
    if [ $first = yes ]; then first=no; continue; fi
    [ -n "$dev" ] && active="$active${active:+$nl}$dev"
  done </proc/swaps
fi
in_fstab=no
if [ -r /etc/fstab ]; then
  while read -r source _ fstype _ || [ -n "${source-}" ]; do
    case $source in "" | \#*) continue ;; esac
    if [ "${fstype-}" = swap ]; then in_fstab=yes; break; fi
  done </etc/fstab
fi
devices=""
oldifs=$IFS IFS=$nl
for dev in $active; do devices="$devices${devices:+, }$dev"; done
IFS=$oldifs
case ${active:+active}/$in_fstab in
  /no) report swap-off PASS "Swap is completely disabled (no active swap devices and no swap entry in /etc/fstab)" ;;
  active/no) report swap-off WARN "Active swap devices: $devices" ;;
  /yes) report swap-off WARN "No active swap devices; Swap entry still present in /etc/fstab" ;;
  *) report swap-off WARN "Active swap devices: $devices; Swap entry still present in /etc/fstab" ;;
esac

# hba-firmware
tools=/opt/corvane/tools
tool="" seen=no
for t in storcli2 storcli64; do
  [ -e "$tools/$t" ] || continue
  seen=yes
  n=""
  json=$("$tools/$t" show all J 2>/dev/null) || continue
  while IFS= read -r line; do
    case $line in
      *'"Number of Controllers"'*) n=${line#*:} n=${n%%,*} n=${n# } ;;
    esac
  done <<EOF
$json
EOF
  case $n in "" | *[!0-9]* | 0) continue ;; esac
  tool=$tools/$t
  break
done
if [ $seen = no ]; then
  report hba-firmware WARN "Failed to query HBA firmware: Neither storcli2 nor storcli64 found in $tools"
elif [ -z "$tool" ]; then
  report hba-firmware WARN "Failed to query HBA firmware: no storcli in $tools reported a controller"
else
  listing="" below="" odd="" firsts="" differ=no i=0
  while [ $i -lt "$n" ]; do
    fw=""
    json=$("$tool" "/c$i" show J 2>/dev/null)
    while IFS= read -r line; do
      case $line in
        *'"FW Version"'*) fw=${line#*: \"} fw=${fw%%\"*}; break ;;
      esac
    done <<EOF
$json
EOF
    listing="$listing${listing:+; }Controller /c$i firmware: $fw"
    oldifs=$IFS IFS=.
    set -f
    # shellcheck disable=SC2086  # split at the dots on purpose
    set -- $fw
    set +f
    IFS=$oldifs
    if [ $# -ge 3 ] && [ "$1$2$3" -eq "$1$2$3" ] 2>/dev/null; then
      if [ "$1" -lt 16 ] || { [ "$1" -eq 16 ] && [ "$2" -eq 0 ] && [ "$3" -lt 1 ]; }; then
        below="$below${below:+, }/c$i"
      fi
    else
      odd="$odd${odd:+, }/c$i"
    fi
    [ -z "$firsts" ] && firsts=$fw
    [ "$fw" = "$firsts" ] || differ=yes
    i=$((i + 1))
  done
  if [ -n "$below" ]; then report hba-firmware FAIL "$listing"
  elif [ -n "$odd" ]; then report hba-firmware WARN "$listing"
  elif [ $differ = yes ]; then report hba-firmware WARN "$listing"
  else report hba-firmware PASS "$listing"
  fi
fi

# samba-version
pkgs=""
case $family in
  debian) pkgs=$(dpkg-query -W "-f=\${db:Status-Abbrev}\\t\${Package}\\t\${Version}\\n" 'samba*' 2>/dev/null) || pkgs="" ;;
  rhel) pkgs=$(rpm -qa "--qf=%{NAME}\\t%{VERSION}-%{RELEASE}\\n" 'samba*' 2>/dev/null) || pkgs="" ;;
  *)
    pkgs=$(dpkg-query -W "-f=\${db:Status-Abbrev}\\t\${Package}\\t\${Version}\\n" 'samba*' 2>/dev/null) ||
      pkgs=$(rpm -qa "--qf=%{NAME}\\t%{VERSION}-%{RELEASE}\\n" 'samba*' 2>/dev/null) || pkgs="" ;;
esac
total=0 unmarked=0 names=""
if [ -n "$pkgs" ]; then
  while IFS="$tab" read -r a b c; do
    case $family in rhel) name=$a version=$b ;; *) case $a in ii*) name=$b version=$c ;; *) continue ;; esac ;; esac
    [ -n "$name" ] || continue
    total=$((total + 1))
    case $version in
      *[Cc][Vv][Nn]*) ;;
      *) unmarked=$((unmarked + 1)) names="$names${names:+, }$name $version" ;;
    esac
  done <<EOF
$pkgs
EOF
fi
case $total/$unmarked in
  0/*) report samba-version PASS "No Samba packages installed — skipping version check" ;;
  */0) report samba-version PASS "All $total Samba packages verified" ;;
  *) report samba-version FAIL "$unmarked of $total Samba packages are NOT the Corvane build: $names" ;;
esac

# ctdb-rados-helper
helper=/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper
conf=""
for f in /etc/ctdb/ctdb.conf /etc/sysconfig/ctdb; do
  if [ -r "$f" ]; then conf=$f; break; fi
done
if [ -z "$conf" ]; then
  report ctdb-rados-helper PASS "CTDB not configured — skipping"
else
  uses=no
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in *ctdb_mutex_ceph_rados_helper*) uses=yes; break ;; esac
  done <"$conf"
  if [ $uses = no ]; then
    report ctdb-rados-helper PASS "CTDB not configured for Ceph RADOS locking — skipping"
  elif [ ! -e "$helper" ]; then
    report ctdb-rados-helper FAIL "CTDB configured for Ceph RADOS locking but helper not found at $helper"
  elif [ ! -x "$helper" ]; then
    report ctdb-rados-helper FAIL "CTDB configured for Ceph RADOS locking but helper is not executable at $helper"
  else
    report ctdb-rados-helper PASS "CTDB Rados helper is present and executable: $helper"
  fi
fi

host=""
read -r host </proc/sys/kernel/hostname || true
printf '\n===== AUDIT SUMMARY %s =====\nTotal checks run : %d\nPASS             : %d\nFAIL             : %d\nWARN             : %d\n' \
  "$host" $((pass + fail + warn)) "$pass" "$fail" "$warn"
