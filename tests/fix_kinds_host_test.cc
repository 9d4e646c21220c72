// Whole-binary runs of corvane-fix for every kind of change it makes: one
// fixture host per check, each failing that check, with stand-in tools that
// keep their state in files and log every call that changes something.
//
// The fixture's kernel attributes are plain files written without a final
// line feed: a plain file reads back exactly what was written, so the value
// an undo writes back is the file as it was, byte for byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kRocky = "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";
const std::string kDebian = "ID=debian\nVERSION_ID=\"12\"\n";
const std::string kHelper = "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper";

// Where a case's stand-ins keep their state and log.
struct Stand {
  std::string log;                  ///< one line per call that changes something
  std::vector<std::string> states;  ///< state files, restored by undo
  std::string state(const FixtureHost& host, const std::string& name) const {
    return host.tool_dir() + "/" + name + ".state";
  }
};

// firewalld: the permanent and the runtime ports, one a line.
void firewalld(FixtureHost& host, Stand& s) {
  const std::string perm = s.state(host, "firewalld-permanent");
  const std::string now = s.state(host, "firewalld-runtime");
  write_whole(perm, "22/tcp\n");
  write_whole(now, "22/tcp\n");
  s.states = {perm, now};
  const std::string log = "echo \"firewall-cmd $*\" >>'" + s.log + "'; ";
  host.tool("firewall-cmd", "case \"$*\" in\n"
                            "  --state) echo running ;;\n"
                            "  --list-ports) tr '\\n' ' ' <'" + now + "'; echo ;;\n"
                            "  '--permanent --add-port='*) " + log + "echo \"${2#--add-port=}\" >>'" + perm + "' ;;\n"
                            "  '--add-port='*) " + log + "echo \"${1#--add-port=}\" >>'" + now + "' ;;\n"
                            "  '--permanent --remove-port='*) " + log + drop_line_command("${2#--remove-port=}", perm) + " ;;\n"
                            "  '--remove-port='*) " + log + drop_line_command("${1#--remove-port=}", now) + " ;;\n"
                            "  *) exit 2 ;;\n"
                            "esac");
}

// ufw: the allowed ports, one a line, listed as `ufw status` lists them.
void ufw(FixtureHost& host, Stand& s) {
  const std::string allowed = s.state(host, "ufw");
  write_whole(allowed, "22/tcp\n");
  s.states = {allowed};
  const std::string log = "echo \"ufw $*\" >>'" + s.log + "'; ";
  host.tool("ufw", "case \"$*\" in\n"
                   "  status) printf 'Status: active\\n\\nTo Action From\\n-- ------ ----\\n'; "
                   "sed 's/$/ ALLOW Anywhere/' '" + allowed + "' ;;\n"
                   "  'allow '*) " + log + "echo \"$2\" >>'" + allowed + "' ;;\n"
                   "  'delete allow '*) " + log + drop_line_command("$3", allowed) + " ;;\n"
                   "  *) exit 2 ;;\n"
                   "esac");
}

// timedatectl: whether network time is on; the clock syncs as soon as it is.
void timedatectl(FixtureHost& host, Stand& s) {
  const std::string on = s.state(host, "ntp");
  write_whole(on, "no\n");
  s.states = {on};
  const std::string log = "echo \"timedatectl $*\" >>'" + s.log + "'; ";
  host.tool("timedatectl", "case \"$*\" in\n"
                           "  'show -p NTPSynchronized') echo \"NTPSynchronized=$(cat '" + on + "')\" ;;\n"
                           "  'show -p NTP --value') cat '" + on + "' ;;\n"
                           "  'set-ntp true') " + log + "echo yes >'" + on + "' ;;\n"
                           "  'set-ntp false') " + log + "echo no >'" + on + "' ;;\n"
                           "  *) exit 2 ;;\n"
                           "esac");
}

struct KindCase {
  const char* name;
  std::string check;
  std::function<void(FixtureHost&, Stand&)> setup;
  std::string dry;                      ///< how the dry run's output starts: the status and the first changes
  std::vector<std::string> apply_calls;  ///< the stand-ins' changing calls on apply
  std::vector<std::string> undo_calls;   ///< and on undo
};

class FixKindsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

TEST_F(FixKindsHostTest, EachKindOfChangeFixesItsCheckOnceAndUndoesByteForByte) {
  const std::vector<KindCase> cases = {
      {"write cache mode of a SCSI disk", "write_cache_check",
       [](FixtureHost& h, Stand&) {
         h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write back");
         h.file("/sys/class/scsi_disk/1:0:0:0/cache_type", "write through");
       },
       "write_cache_check: FAIL\n"
       "  set the write cache mode /sys/class/scsi_disk/0:0:0:0/cache_type: write back \u2192 write through\n",
       {}, {}},
      {"CPU boost through intel_pstate", "cpu-tuning",
       [](FixtureHost& h, Stand&) { h.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "1"); },
       "cpu-tuning: WARN\n"
       "  switch CPU boost on until reboot (the tuned profile keeps it on after one) "
       "/sys/devices/system/cpu/intel_pstate/no_turbo: 1 \u2192 0\n",
       {}, {}},
      {"hugepages now and across boots", "hugepages",
       [](FixtureHost& h, Stand&) {
         h.env("DESIRED_HUGEPAGES", "64");
         h.file("/proc/sys/vm/nr_hugepages", "0");
         h.dir("/etc/sysctl.d");
       },
       "hugepages: FAIL\n"
       "  reserve hugepages (0 reserved, 64 required; the kernel reserves fewer when memory is short, and the check "
       "then still fails) /proc/sys/vm/nr_hugepages: 0 \u2192 64\n"
       "  keep the reservation across boots /etc/sysctl.d/90-corvane-hugepages.conf: absent \u2192 vm.nr_hugepages = 64\n",
       {}, {}},
      {"network time", "ntp-sync",
       [](FixtureHost& h, Stand& s) {
         h.file("/usr/lib/systemd/system/chrony.service", "[Unit]\nDescription=chrony\n");
         timedatectl(h, s);
       },
       "ntp-sync: WARN\n  switch network time on (synchronising may take some minutes) timedatectl: off \u2192 on (",
       {"timedatectl set-ntp true"}, {"timedatectl set-ntp false"}},
      {"the CTDB RADOS helper's execute bits", "ctdb-rados-helper",
       [](FixtureHost& h, Stand&) {
         h.file("/etc/ctdb/ctdb.conf", "[cluster]\n\trecovery lock = !" + kHelper + " ceph client.admin rbd lock\n");
         h.file(kHelper, "#!/bin/sh\nexit 0\n", 0644);
       },
       "ctdb-rados-helper: FAIL\n  make the helper executable " + kHelper + ": 0644 \u2192 0755\n", {}, {}},
      {"firewalld ports on a RHEL host", "firewall-ports",
       [](FixtureHost& h, Stand& s) {
         h.file("/etc/os-release", kRocky);
         h.env("REQUIRED_FIREWALL_PORTS", "3300,6789");
         firewalld(h, s);
       },
       "firewall-ports: WARN\n"
       "  allow the port permanently firewalld: closed \u2192 3300/tcp\n"
       "  allow the port now firewalld: closed \u2192 3300/tcp\n"
       "  allow the port permanently firewalld: closed \u2192 6789/tcp\n"
       "  allow the port now firewalld: closed \u2192 6789/tcp\n",
       {"firewall-cmd --permanent --add-port=3300/tcp", "firewall-cmd --add-port=3300/tcp",
        "firewall-cmd --permanent --add-port=6789/tcp", "firewall-cmd --add-port=6789/tcp"},
       {"firewall-cmd --remove-port=6789/tcp", "firewall-cmd --permanent --remove-port=6789/tcp",
        "firewall-cmd --remove-port=3300/tcp", "firewall-cmd --permanent --remove-port=3300/tcp"}},
      {"ufw ports on a Debian host", "firewall-ports",
       [](FixtureHost& h, Stand& s) {
         h.file("/etc/os-release", kDebian);
         h.env("REQUIRED_FIREWALL_PORTS", "3300,6789");
         ufw(h, s);
       },
       "firewall-ports: WARN\n"
       "  allow the port ufw: closed \u2192 3300/tcp\n"
       "  allow the port ufw: closed \u2192 6789/tcp\n",
       {"ufw allow 3300/tcp", "ufw allow 6789/tcp"}, {"ufw delete allow 6789/tcp", "ufw delete allow 3300/tcp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureHost host;
    host.writable();
    Stand stand;
    stand.log = host.tool_dir() + "/calls.log";
    write_whole(stand.log, "");
    c.setup(host, stand);
    auto fix = [&](const std::vector<std::string>& args) { return host.run_binary(CORVANE_FIX_BIN, args); };
    auto states = [&] {
      std::vector<std::string> out;
      for (const auto& s : stand.states) out.push_back(read_whole(s));
      return out;
    };
    const std::string before = host.tree_listing();
    const std::vector<std::string> states_before = states();
    const std::string status_before = c.dry.substr(c.check.size() + 2, 4);

    RunResult dry = fix({c.check});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_THAT(dry.out, StartsWith(c.dry));
    EXPECT_THAT(dry.out, Not(HasSubstr("manual:")));
    EXPECT_EQ(host.tree_listing(), before);
    EXPECT_TRUE(host.work_files().empty()) << "no record";
    EXPECT_EQ(read_whole(stand.log), "");
    EXPECT_EQ(states(), states_before);

    RunResult applied = fix({"--apply", "--record", "r.json", c.check});
    EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
    EXPECT_THAT(applied.out, HasSubstr("  now: PASS\nrecord: r.json\n"));
    EXPECT_EQ(file_lines(stand.log), c.apply_calls);
    const std::string record = host.read_work_file("r.json");
    EXPECT_THAT(record, Not(HasSubstr("\"state\": \"planned\"")));
    EXPECT_THAT(record, Not(HasSubstr("\"state\": \"failed\"")));
    // The audit agrees.
    RunResult audit = host.run({"--check", c.check, "-o", "a.tsv"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    EXPECT_THAT(host.read_work_file("a.tsv"), HasSubstr("\n" + c.check + "\tPASS\t"));

    // Nothing is left to do.
    const std::string fixed = host.tree_listing();
    const std::vector<std::string> states_fixed = states();
    write_whole(stand.log, "");
    RunResult again = fix({"--apply", "--record", "r2.json", c.check});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out, c.check + ": PASS\n  now: PASS\n");
    EXPECT_EQ(host.tree_listing(), fixed);
    EXPECT_EQ(states(), states_fixed);
    EXPECT_EQ(read_whole(stand.log), "");
    EXPECT_EQ(host.work_files(), (std::vector<std::string>{"a.tsv", "r.json"})) << "no second record";
    EXPECT_EQ(host.read_work_file("r.json"), record);

    RunResult undone = fix({"--undo", "r.json"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_THAT(undone.out, HasSubstr("  restored: "));
    EXPECT_THAT(undone.out, HasSubstr("  now: " + status_before + "\n"));
    EXPECT_EQ(host.tree_listing(), before);
    EXPECT_EQ(states(), states_before);
    EXPECT_EQ(file_lines(stand.log), c.undo_calls);
  }
}

// The scheduler attribute of a real disk lists every scheduler with the
// active one in brackets, whatever was written to it; a plain file holds the
// name written and nothing else. So the check, which looks for the bracketed
// name, cannot pass again on this fixture: what is asserted is the write,
// the rule file that keeps it, and that undo takes both back.
TEST_F(FixKindsHostTest, IoSchedulerWritesTheAttributeAndUndoRemovesTheRuleFile) {
  FixtureHost host;
  host.writable();
  const std::string sched = "/sys/block/sda/queue/scheduler";
  const std::string rules = "/etc/udev/rules.d/60-corvane-io-scheduler.rules";
  host.file("/sys/block/sda/queue/rotational", "1");
  host.file(sched, "[none] mq-deadline kyber");
  host.dir("/etc/udev/rules.d");
  auto fix = [&](const std::vector<std::string>& args) { return host.run_binary(CORVANE_FIX_BIN, args); };
  const std::string before = host.tree_listing("/etc");

  RunResult dry = fix({"disk-io-scheduler"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.out,
            "disk-io-scheduler: WARN\n"
            "  set the I/O scheduler " + sched + ": none \u2192 mq-deadline\n"
            "  install the udev rules that keep the schedulers " + rules + ": absent \u2192 rules for sd* and nvme* disks\n");
  EXPECT_EQ(read_whole(host.tree_path(sched)), "[none] mq-deadline kyber");
  EXPECT_EQ(host.tree_listing("/etc"), before);
  EXPECT_TRUE(host.work_files().empty());

  RunResult applied = fix({"--apply", "--record", "r.json", "disk-io-scheduler"});
  // Both changes are made; the check then reads a scheduler file without brackets.
  EXPECT_EQ(applied.status, 1) << applied.out << applied.err;
  EXPECT_THAT(applied.out, Not(HasSubstr("failed:")));
  EXPECT_THAT(applied.out, HasSubstr("  now: WARN\n"));
  EXPECT_EQ(read_whole(host.tree_path(sched)), "mq-deadline");
  const std::string rule_text = read_whole(host.tree_path(rules));
  EXPECT_THAT(rule_text, HasSubstr("KERNEL==\"sd*[!0-9]\", ATTR{queue/rotational}==\"1\", "
                                   "ATTR{queue/scheduler}=\"mq-deadline\"\n"));
  EXPECT_THAT(rule_text, HasSubstr("ENV{DEVTYPE}==\"disk\", ATTR{queue/scheduler}=\"none\"\n"));
  RunResult audit = host.run({"--check", "disk-io-scheduler", "-o", "a.tsv"});
  EXPECT_EQ(audit.status, 0) << audit.err;
  EXPECT_THAT(host.read_work_file("a.tsv"),
              HasSubstr("\ndisk-io-scheduler\tWARN\tsda uses unknown (expected mq-deadline)"));

  // A scheduler with none marked active is not touched again.
  const std::string fixed = host.tree_listing();
  RunResult again = fix({"--apply", "--record", "r2.json", "disk-io-scheduler"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.out, HasSubstr("  refused: sda: no scheduler is marked active\n"));
  EXPECT_EQ(host.tree_listing(), fixed);
  EXPECT_EQ(host.work_files(), (std::vector<std::string>{"a.tsv", "r.json"}));

  RunResult undone = fix({"--undo", "r.json"});
  EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(host.tree_listing("/etc"), before) << "the rule file is gone";
  EXPECT_EQ(read_whole(host.tree_path(sched)), "none") << "the scheduler active before is written back";
}

// The firewall is fixed only when named: no group brings it, whatever else
// the group's fixes do on this host.
TEST_F(FixKindsHostTest, NoGroupOpensTheFirewall) {
  for (const std::string group : {"ceph", "proxmox-ceph", "samba"}) {
    SCOPED_TRACE(group);
    FixtureHost host;
    host.writable();
    Stand stand;
    stand.log = host.tool_dir() + "/calls.log";
    write_whole(stand.log, "");
    host.file("/etc/os-release", kRocky);
    host.env("REQUIRED_FIREWALL_PORTS", "3300,6789");
    firewalld(host, stand);
    // Everything else the groups' fixes would touch is the fixture's own.
    host.dir("/etc/udev/rules.d");
    host.dir("/sys/block");
    host.dir("/sys/class/scsi_disk");
    host.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0");
    host.file("/proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    host.file("/etc/fstab", "UUID=0a1b / ext4 errors=remount-ro 0 1\n");
    const std::vector<std::string> states_before = {read_whole(stand.states[0]), read_whole(stand.states[1])};

    RunResult r = host.run_binary(CORVANE_FIX_BIN, {"--apply", "--record", "r.json", group});
    EXPECT_THAT(r.out, HasSubstr("samba-version: ")) << "the group's fixes ran: " << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("firewall-ports"))) << r.out << r.err;
    EXPECT_EQ(read_whole(stand.log), "");
    EXPECT_EQ(read_whole(stand.states[0]), states_before[0]);
    EXPECT_EQ(read_whole(stand.states[1]), states_before[1]);

    // Named, it is fixed.
    RunResult named = host.run_binary(CORVANE_FIX_BIN, {"--apply", "--record", "r2.json", "firewall-ports"});
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_THAT(read_whole(stand.log), HasSubstr("firewall-cmd --add-port=3300/tcp\n"));
  }
}

}  // namespace
}  // namespace corvane::testing
