#pragma once
// A small fleet of fixture hosts that differ on purpose, audited by the real
// corvane-audit: one HBA controller below the firmware floor, one SSD on the
// wrong scheduler, one other tuned profile, one other Samba build.

#include <string>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {

// A Rocky-like Ceph node; each argument is the one way a node may differ.
struct Node {
  std::string name;
  std::string firmware = "16.00.01.00";
  std::string ssd_scheduler = "kyber";
  std::string tuned = "network-latency";
  std::string samba = "4.18.6-101.cvn.el9";
};

inline std::string storcli(const std::string& firmware) {
  return "case \"$1\" in\n"
         "show) echo '{\"Controllers\":[{\"Response Data\":{\"Number of Controllers\":1}}]}';;\n"
         "/c0) echo '{\"Controllers\":[{\"Response Data\":{\"Version\":{\"Firmware Version\":\"" +
         firmware + "\"}}}]}';;\n*) exit 3;;\nesac";
}

inline void ceph_node(FixtureHost& h, const Node& n) {
  h.file("/etc/os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n");
  h.file("/etc/udev/rules.d/99-ceph-write-through.rules",
         "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"\n");
  h.hide("/etc/ctdb/ctdb.conf");
  h.hide("/etc/sysconfig/ctdb");
  h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write through\n");
  h.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0\n");
  h.file("/sys/block/sda/queue/rotational", "1\n");
  h.file("/sys/block/sda/queue/scheduler", "[mq-deadline] kyber bfq none\n");
  h.file("/sys/block/sdb/queue/rotational", "0\n");
  h.file("/sys/block/sdb/queue/scheduler", n.ssd_scheduler == "kyber" ? "mq-deadline [kyber] none\n" : "[mq-deadline] kyber none\n");
  h.file("/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  h.file("/etc/fstab", "UUID=8f3c-11 / xfs defaults 0 0\n");
  h.file("/opt/corvane/tools/storcli64", "#!/bin/sh\n" + storcli(n.firmware) + "\n", 0755);
  h.tool("swapon", "exit 0");
  h.tool("which", "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm");
  h.tool("tuned-adm", "cat <<'EOF'\nCurrent active profile: " + n.tuned + "\nEOF");
  h.tool("rpm", "cat <<'EOF'\nsamba\t" + n.samba + "\nsamba-client-libs\t" + n.samba + "\nEOF");
}

/// stor1 as required, stor2 old firmware, stor3 SSD on mq-deadline, stor4
/// another tuned profile, stor5 another Samba build.
inline const std::vector<Node>& fleet() {
  static const std::vector<Node> nodes = {
      {"stor1"},
      {"stor2", "15.00.00.00"},
      {"stor3", "16.00.01.00", "mq-deadline"},
      {"stor4", "16.00.01.00", "kyber", "throughput-performance"},
      {"stor5", "16.00.01.00", "kyber", "network-latency", "4.18.6-102.cvn.el9"},
  };
  return nodes;
}

/// The ceph group audit of a host as a table-form report file in dir named
/// after the host; "" or what went wrong.
inline std::string audit_to_table(FixtureHost& host, const std::string& name, const std::string& dir) {
  RunResult r = host.run({"ceph", "-o", "report.tsv"});
  if (r.status != 0) return "corvane-audit on " + name + ": " + r.out + r.err;
  write_whole(dir + "/" + name + ".tsv", host.read_work_file("report.tsv"));
  return "";
}

}  // namespace corvane::testing
