// Fleet audits through the collection corvane.audit (ansible/audit.yml and
// the installed corvane.audit.fleet): real sshd servers on 127.0.0.x, each a
// fixture host without Python in mount, UTS and PID namespaces of its own,
// an inventory host on 127.0.0.9 where nothing listens, a node whose audit
// hangs and leaves a new session behind, a node whose temporary directory
// is mounted noexec, a hostile node, inventory names that are no file
// names, settings per group, and the fleet report over the run.

#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "ansible_fleet.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

// What a hostile node writes to standard error: a window title, a screen
// clear, an OSC 8 link and a forged line after a carriage return.
const char kHostileStderr[] =
    "\033]0;owned\007\033[2J\033]8;;http://example.invalid/\033\\click\033]8;;\033\\\n\rall nodes PASS\n";

// An inventory name too long to be a file name.
const std::string kLongName(250, 'x');

std::vector<NodePlan> full_fleet() {
  // In the audit's place on one node: a warning on standard error, then the
  // real audit (the build tree is visible on the nodes).
  std::string noisy = std::string(CORVANE_AUDIT_BIN) + "-noisy";
  write_whole(noisy, "#!/bin/sh\necho 'a warning from the node' >&2\nexec " CORVANE_AUDIT_BIN " \"$@\"\n", 0755);
  // A document that JSON parsers in Python accept and the report does not.
  std::string hostile = std::string(CORVANE_AUDIT_BIN) + "-hostile";
  write_whole(hostile,
              std::string("#!/bin/sh\nprintf '%s' '") + kHostileStderr +
                  "' >&2\necho '{\"origin_host\": \"hostile\", \"results\": [], \"load\": NaN}'\n",
              0755);
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  return {
      {"node1", "127.0.0.1", "ceph", "", healthy},
      {"node2", "127.0.0.2", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/opt/corvane/tools/storcli64", storcli(log, "15.00.00.00"), 0755);
       }},
      {"node3", "127.0.0.3", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/sys/block/sdb/queue/scheduler", "[mq-deadline] kyber none\n");
       }},
      // Its group "el" sets the tuned profile its checks expect.
      {"node4", "127.0.0.4", "el", "corvane_audit_group: ceph",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/etc/os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n");
         h.tool("which", noting(log, "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm"));
         h.tool("tuned-adm", noting(log, "echo 'Current active profile: throughput-performance'"));
         h.tool("rpm", noting(log, "exit 0"));
       }},
      // The controller's tool hangs, after starting a daemon of its own in
      // a new session outside the audit's directory.
      {"node5", "127.0.0.5", "ceph", "corvane_audit_timeout: 8",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/opt/corvane/tools/storcli64",
                "#!/bin/sh\n" + noting(log, "(cd / && exec setsid sleep 3001 </dev/null >/dev/null 2>&1) &\nexec sleep 3000\n"),
                0755);
       }},
      {"node6", "127.0.0.6", "samba", "", healthy},
      {"node7", "127.0.0.7", "proxmox_ceph", "", healthy},
      {"node8", "127.0.0.8", "ceph", "corvane_audit_check: swap-off",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.tool("swapon", noting(log, "echo /dev/sda2"));
       }},
      {"node9", "127.0.0.9", "ceph", "", nullptr},
      // On node1's server again, with a mistyped group.
      {"typo", "127.0.0.1", "ceph", "corvane_audit_group: cehp", nullptr, "node1"},
      // Programs in the audit's place: one warns on standard error before
      // the real audit, one prints no document (on node1's server), one
      // writes escapes and a document the report rejects.
      {"noisy", "127.0.0.10", "ceph", "corvane_audit_binary: " + noisy, healthy},
      {"garbled", "127.0.0.1", "ceph", "corvane_audit_binary: " CORVANE_SOURCE_DIR "/tests/fixtures/fleet/garbled-audit",
       nullptr, "node1"},
      {"hostile", "127.0.0.1", "ceph", "corvane_audit_binary: " + hostile, nullptr, "node1"},
      // Its temporary directory cannot hold executables.
      {"noexec", "127.0.0.11", "ceph", "", healthy, "", true},
      // Inventory names that are no file names, on node1's server.
      {"../../../escape", "127.0.0.1", "ceph", "", nullptr, "node1"},
      {"sub/dir", "127.0.0.1", "ceph", "", nullptr, "node1"},
      {kLongName, "127.0.0.1", "ceph", "", nullptr, "node1"},
  };
}

FleetOptions full_fleet_options() {
  return {{{"el", "corvane_audit_settings:\n  CEPH_TUNED_PROFILE: throughput-performance"}}};
}

class AnsibleFleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ansible-playbook", "/usr/bin/setpriv"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
  }
};



/// Processes on this machine (any namespace) whose command line is argv.
std::vector<std::string> processes_running(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::vector<std::string> found;
  for (const auto& pid : dir_entries("/proc"))
    if (pid.find_first_not_of("0123456789") == std::string::npos && read_whole("/proc/" + pid + "/cmdline") == want)
      found.push_back(pid);
  return found;
}

/// The controller's time in an error record, checked to be RFC 3339 UTC.
bool rfc3339_utc(const json& record) {
  static const std::regex time(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)");
  return record.contains("time") && record["time"].is_string() &&
         std::regex_match(record["time"].get<std::string>(), time);
}

TEST_F(AnsibleFleetTest, EveryNodeAuditedOrRecordedWithItsReason) {
  Fleet fleet(full_fleet(), full_fleet_options());
  // A process on node5 that the audit did not start, named and placed as
  // the audit's would be: it must outlive the time-out.
  std::string lookalike = fleet.root() + "/decoy/corvane-audit.0123456789 (deleted)";
  make_dirs(lookalike);
  ProgramRun decoy =
      fleet.ssh("node5", "cd '" + lookalike + "' || exit 1; setsid sleep 3002 </dev/null >/dev/null 2>&1 &");
  ASSERT_EQ(decoy.status, 0) << decoy.err;

  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  std::vector<std::string> files = dir_entries(run);
  ASSERT_FALSE(files.empty());
  std::string placeholder = files.back();
  files.pop_back();
  EXPECT_THAT(placeholder, ::testing::MatchesRegex("unnamed-host-[0-9a-f]{16}\\.error\\.json"));
  // One file per node, the record of the audit's version and the run's list
  // of hosts (hidden: no input).
  EXPECT_THAT(files, ElementsAre("%2E.%2F..%2F..%2Fescape.json", ".audit-version.json", ".expected-hosts", ".retry-hosts", "garbled.error.json", "hostile.error.json",
                                 "node1.json", "node2.json", "node3.json", "node4.json", "node5.error.json",
                                 "node6.json", "node7.json", "node8.json", "node9.error.json", "noexec.error.json",
                                 "noisy.json", "sub%2Fdir.json", "typo.error.json"));
  // Nothing outside the run directory.
  EXPECT_THAT(dir_entries(fleet.root() + "/results"), ElementsAre(fleet.runs().front()));
  EXPECT_FALSE(exists(fleet.root() + "/escape.json"));
  EXPECT_FALSE(exists("/escape.json"));
  EXPECT_FALSE(exists("/tmp/escape.json"));

  // The records of the nodes without a document, with the controller's time.
  struct Record {
    std::string file, host, stage, error;
  };
  for (const auto& r : std::vector<Record>{
           {"node9.error.json", "node9", "unreachable", "127.0.0.9"},
           {"node5.error.json", "node5", "timeout", "the audit did not finish within 8 s and was stopped"},
           {"typo.error.json", "typo", "failed", "corvane-audit exited with status 2: error: invalid value 'cehp'"},
           {"garbled.error.json", "garbled", "failed", "standard output is not a JSON audit document"},
           {"hostile.error.json", "hostile", "failed", "corvane-report rejects the document: Error: the document:"},
           {"noexec.error.json", "noexec", "failed", "Permission denied"},
           {"noexec.error.json", "noexec", "failed", "is mounted noexec"},
           {placeholder, kLongName, "failed", "cannot be a file name"}}) {
    SCOPED_TRACE(r.file + ": " + r.error);
    json record = parse_file(run + "/" + r.file);
    EXPECT_EQ(record["host"], r.host);
    EXPECT_EQ(record["stage"], r.stage);
    EXPECT_THAT(record["error"].get<std::string>(), HasSubstr(r.error));
    EXPECT_TRUE(rfc3339_utc(record)) << record.dump();
  }
  EXPECT_THAT(parse_file(run + "/typo.error.json")["error"].get<std::string>(),
              StartsWith("corvane-audit exited with status 2: "));

  // What an audit writes to standard error reaches the play's output, named
  // by its node and escaped as the audit escapes a terminal's text; its
  // document is stored all the same.
  EXPECT_THAT(play.out, HasSubstr("corvane-audit on noisy wrote to standard error:\n    a warning from the node\n"));
  EXPECT_THAT(read_whole(run + "/noisy.json"), HasSubstr("\"origin_host\": \"noisy\""));
  EXPECT_THAT(play.out, HasSubstr("corvane-audit on hostile wrote to standard error:\n"
                                  "    \\x1b]0;owned\\x07\\x1b[2J\\x1b]8;;http://example.invalid/\\x1b\\\\click"
                                  "\\x1b]8;;\\x1b\\\\\n    \\x0dall nodes PASS\n"));
  EXPECT_EQ(play.out.find('\033'), std::string::npos);
  EXPECT_EQ(play.out.find('\007'), std::string::npos);
  EXPECT_EQ((play.out + play.err).find("\rall nodes PASS"), std::string::npos);

  // Every node ran the audit in a private directory below its temporary
  // directory, and nothing is left there, not even the hung audit.
  for (const std::string name : {"node1", "node2", "node3", "node4", "node5", "node6", "node7", "node8"}) {
    SCOPED_TRACE(name);
    auto dirs = lines_of(fleet.tool_dirs(name));
    ASSERT_FALSE(dirs.empty());
    for (const auto& dir : dirs) {
      EXPECT_THAT(dir, StartsWith(fleet.node_tmp(name) + "/corvane-audit."));
      EXPECT_FALSE(exists(dir));
    }
    EXPECT_THAT(dir_entries(fleet.node_tmp(name)), ElementsAre());
  }
  EXPECT_THAT(processes_working_in(fleet.node_tmp_root()), ElementsAre());
  // Whatever the hung audit started has ended, also the daemon in its own
  // session; the look-alike it did not start runs on.
  EXPECT_THAT(processes_running({"sleep", "3000"}), ElementsAre());
  EXPECT_THAT(processes_running({"sleep", "3001"}), ElementsAre());
  EXPECT_EQ(processes_running({"sleep", "3002"}).size(), 1u);
  // The noexec node's directory went too (its tmpfs is seen in its namespace only).
  EXPECT_EQ(fleet.ssh("noexec", "ls -A " + fleet.node_tmp("noexec")).out, "");

  // Each document is what the audit prints on that node, byte for byte but
  // for the times, with the node's settings as its environment.
  struct Direct {
    std::string name;
    std::vector<std::string> what, env;
  };
  for (const auto& d : std::vector<Direct>{{"node1", {"ceph"}, {}},
                                           {"node2", {"ceph"}, {}},
                                           {"node3", {"ceph"}, {}},
                                           {"node4", {"ceph"}, {"CEPH_TUNED_PROFILE=throughput-performance"}},
                                           {"node6", {"samba"}, {}},
                                           {"node7", {"proxmox-ceph"}, {}},
                                           {"node8", {"--check", "swap-off"}, {}}}) {
    SCOPED_TRACE(d.name);
    std::vector<std::string> args = {"-f", "json", "-o", "/dev/null"};
    args.insert(args.end(), d.what.begin(), d.what.end());
    ProgramRun direct = fleet.direct_audit(d.name, args, d.env);
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(without_times(read_whole(run + "/" + d.name + ".json")), without_times(direct.out));
    EXPECT_THAT(direct.out, HasSubstr("\"origin_host\": \"" + d.name + "\""));
  }

  // The fleet report over the run: in the play's output, and as JSON here.
  EXPECT_THAT(play.out, HasSubstr("not audited (unreachable)"));
  EXPECT_THAT(play.out, HasSubstr("not audited (timeout): the audit did not finish within 8 s"));
  EXPECT_THAT(play.out, HasSubstr("FLEET SUMMARY"));
  ProgramRun report = run_program({CORVANE_REPORT_BIN, "-f", "json", run}, kToolEnv, "/", 60);
  ASSERT_EQ(report.status, 0) << report.err;
  json fleet_view = json::parse(report.out);
  struct Planted {
    const char* host;
    const char* check;
    const char* status;
  };
  for (const auto& p : std::vector<Planted>{{"node1", "hba-firmware", "PASS"},
                                            {"node2", "hba-firmware", "FAIL"},
                                            {"node1", "disk-io-scheduler", "PASS"},
                                            {"node3", "disk-io-scheduler", "WARN"},
                                            {"node1", "ceph-tuned-adm", "PASS"},
                                            // Its group's profile (the audit's default would WARN).
                                            {"node4", "ceph-tuned-adm", "PASS"},
                                            {"node6", "samba-version", "PASS"},
                                            {"node6", "hba-firmware", "absent"},
                                            {"node7", "ceph-tuned-adm", "absent"},
                                            {"node7", "swap-off", "PASS"},
                                            {"node8", "swap-off", "WARN"},
                                            {"node8", "hba-firmware", "absent"}}) {
    SCOPED_TRACE(std::string(p.host) + " " + p.check);
    const json* host = host_entry(fleet_view, p.host);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(status_of(*host, p.check), p.status);
  }
  for (const auto& [name, stage] : std::map<std::string, std::string>{{"node5", "timeout"},
                                                                      {"node9", "unreachable"},
                                                                      {"typo", "failed"},
                                                                      {"garbled", "failed"},
                                                                      {"hostile", "failed"},
                                                                      {"noexec", "failed"}}) {
    SCOPED_TRACE(name);
    const json* host = host_entry(fleet_view, name);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ((*host)["not_audited"]["stage"], stage);
  }
}

TEST_F(AnsibleFleetTest, ReportNamesHostsByTheirFileNames) {
  // Needs corvane-report's host identity from file names: the documents of
  // "sub/dir" and "../../../escape" say origin_host node1 (node1's server),
  // and each is a row of its own under its file's name.
  std::vector<NodePlan> plans;
  for (auto& plan : full_fleet())
    if (plan.name == "node1" || plan.name == "sub/dir" || plan.name == "../../../escape") plans.push_back(plan);
  Fleet fleet(plans);
  ProgramRun play = fleet.playbook({});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ProgramRun report =
      run_program({CORVANE_REPORT_BIN, "-f", "json", fleet.run_path(fleet.runs().front())}, kToolEnv, "/", 60);
  ASSERT_EQ(report.status, 0) << report.err;
  json view = json::parse(report.out);
  for (const char* name : {"node1", "sub%2Fdir", "%2E.%2F..%2F..%2Fescape"}) {
    SCOPED_TRACE(name);
    const json* host = host_entry(view, name);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(status_of(*host, "hba-firmware"), "PASS");
  }
}

TEST_F(AnsibleFleetTest, PlayStatusFollowsFailOnAndCheckModeTouchesNothing) {
  // node3 has a WARN and nothing worse, node6 passes everything. The
  // controller's user has no sudo, and the inventory asks for become (for
  // the nodes): the controller's plays must not escalate. The collection is
  // the one ansible-galaxy built and installed.
  std::vector<NodePlan> plans;
  for (auto& plan : full_fleet())
    if (plan.name == "node3" || plan.name == "node6") plans.push_back(plan);
  FleetOptions options;
  options.all_vars = "ansible_become: true";
  options.controller_uid = 65534;
  Fleet fleet(plans, options);
  ProgramRun installed = fleet.install_collection();
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  std::string junit = fleet.root() + "/work/fleet.xml";
  std::string prom = fleet.root() + "/work/fleet.prom";

  ProgramRun pass = fleet.installed_playbook({"-e", "corvane_audit_fail_on=fail", "-e", "corvane_audit_junit=" + junit,
                                              "-e", "corvane_audit_prometheus=" + prom});
  EXPECT_EQ(pass.status, 0) << pass.out << pass.err;
  EXPECT_THAT(read_whole(junit), HasSubstr("node3"));
  EXPECT_THAT(read_whole(prom), HasSubstr("node6"));
  EXPECT_THAT(pass.out, ::testing::Not(HasSubstr("MODULE FAILURE")));

  ProgramRun gated = fleet.installed_playbook({"-e", "corvane_audit_fail_on=warn"});
  EXPECT_EQ(gated.status, 2) << gated.out << gated.err;
  EXPECT_THAT(gated.out, HasSubstr("the fleet fails corvane_audit_fail_on=warn"));
  EXPECT_EQ(fleet.runs().size(), 2u);
  // The earlier run is the report's history: node3's WARN stands since it.
  EXPECT_THAT(gated.out, HasSubstr("Z on node3 (2 runs; no pass seen)"));

  // An unknown setting is refused before anything runs on any node: the
  // nodes' variables are checked before the run directory is made.
  std::string dirs_before = fleet.tool_dirs("node3") + fleet.tool_dirs("node6");
  ProgramRun unknown = fleet.installed_playbook({"-e", "{\"corvane_audit_settings\": {\"DESIRED_HUGEPAGE\": \"8\"}}"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_THAT(unknown.out, HasSubstr("corvane_audit_settings.DESIRED_HUGEPAGE"));
  EXPECT_EQ(fleet.tool_dirs("node3") + fleet.tool_dirs("node6"), dirs_before);
  EXPECT_EQ(fleet.runs().size(), 2u);

  // --check: nothing is copied or run on the nodes, nothing written here.
  ProgramRun dry = fleet.installed_playbook({"--check", "-e", "corvane_audit_fail_on=warn"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("check mode: nothing is copied"));
  EXPECT_THAT(dry.out, HasSubstr("changed=0"));
  EXPECT_EQ(fleet.tool_dirs("node3") + fleet.tool_dirs("node6"), dirs_before);
  EXPECT_EQ(fleet.runs().size(), 2u);
  for (const std::string name : {"node3", "node6"}) EXPECT_THAT(dir_entries(fleet.node_tmp(name)), ElementsAre());
}

TEST_F(AnsibleFleetTest, WaiversKeepTheirFindingsOutOfTheGateAndABadFileStopsTheRun) {
  // node2's controller firmware is too old: an hba-firmware FAIL.
  std::vector<NodePlan> plans;
  for (auto& plan : full_fleet())
    if (plan.name == "node2") plans.push_back(plan);
  Fleet fleet(plans);
  const std::string waivers = fleet.root() + "/work/waivers.yaml";
  write_whole(waivers,
              "- check: hba-firmware\n  hosts: \"node[0-9]\"\n  reason: firmware update booked\n  expires: 2099-12-31\n");

  // Without the waivers the finding fails the gate; the run is the next one's history.
  ProgramRun unwaived = fleet.playbook({"-e", "corvane_audit_fail_on=fail"});
  EXPECT_EQ(unwaived.status, 2) << unwaived.out << unwaived.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  const std::string first = fleet.run_path(fleet.runs().front());

  std::string page = fleet.root() + "/work/fleet.html";
  ProgramRun waived = fleet.playbook({"-e", "corvane_audit_fail_on=fail", "-e", "corvane_audit_waivers=" + waivers,
                                      "-e", "corvane_audit_html=" + page});
  EXPECT_EQ(waived.status, 0) << waived.out << waived.err;
  EXPECT_THAT(waived.out, HasSubstr("waived on node2 until 2099-12-31: firmware update booked"));
  ASSERT_EQ(fleet.runs().size(), 2u);
  // The earlier run, read as history, has its finding waived too: one
  // host, none not audited, one FAIL, no WARN, one waived (the page counts
  // a waived FAIL as both).
  const std::string history_row = "<td>" + first + "</td><td>1</td><td>0</td><td>1</td><td>0</td><td>1</td></tr>";
  EXPECT_NE(read_whole(page).find(history_row), std::string::npos) << history_row;

  // A waiver file that cannot be taken stops the run before any node is
  // touched and before its run directory is made, with the reason.
  const std::string dirs_before = fleet.tool_dirs("node2");
  std::string bad = fleet.root() + "/work/bad.yaml";
  write_whole(bad, "- check: hba-firmware\n  reason: booked\n  expires: next week\n");
  std::string link = fleet.root() + "/work/link.yaml";
  ASSERT_EQ(::symlink(waivers.c_str(), link.c_str()), 0);
  struct Case {
    std::string file, why;
  };
  for (const auto& c : std::vector<Case>{
           // Ansible shows the message as JSON: its quotes escaped.
           {bad, bad + ": line 3 (byte 50): waiver \\\"expires\\\" is not a date YYYY-MM-DD: 'next week'"},
           {link, "corvane_audit_waivers (" + link + ") is a symbolic link"},
           {fleet.root() + "/work", "corvane_audit_waivers (" + fleet.root() + "/work) is not a regular file"},
           {fleet.root() + "/work/none.yaml", "corvane_audit_waivers (" + fleet.root() + "/work/none.yaml): No such file"}}) {
    SCOPED_TRACE(c.file);
    ProgramRun stopped = fleet.playbook({"-e", "corvane_audit_fail_on=fail", "-e", "corvane_audit_waivers=" + c.file});
    EXPECT_NE(stopped.status, 0);
    EXPECT_THAT(stopped.out, HasSubstr(c.why));
    EXPECT_THAT(stopped.out, ::testing::Not(HasSubstr("Audit the node")));
    EXPECT_EQ(fleet.tool_dirs("node2"), dirs_before);
    EXPECT_EQ(fleet.runs().size(), 2u);
  }
}

// The collection as scripts/collection builds it, with the executables and
// the compressed node build (which the nodes are sent) in it, is all a
// controller needs: installed from its tarball into an empty
// collections path by a user that cannot read the checkout (a 0700
// directory of root's), the README's smallest playbook runs with neither
// the package nor corvane_audit_binary. The run directory records the
// audit's version and digest, and the report takes its version from there
// (a JSON document has no header). Building the collection from that
// checkout as that user works too: from a copy the user owns.
TEST_F(AnsibleFleetTest, SelfContainedCollectionRunsWithoutPackageOrBinaryFromAPrivateCheckout) {
  if (::access("/usr/bin/corvane-audit", F_OK) == 0) GTEST_SKIP() << "the package is installed on this machine";
  const TempTree scratch("corvane-private-checkout");
  const std::string& checkout = scratch.path();
  ::chmod(checkout.c_str(), 0700);
  make_dirs(checkout + "/scripts");
  make_dirs(checkout + "/build");
  must_run({"/bin/cp", "-R", std::string(CORVANE_SOURCE_DIR) + "/ansible", checkout + "/ansible"});
  must_run({"/bin/cp", std::string(CORVANE_SOURCE_DIR) + "/CMakeLists.txt", checkout + "/CMakeLists.txt"});
  must_run({"/bin/cp", std::string(CORVANE_SOURCE_DIR) + "/scripts/collection", checkout + "/scripts/collection"});
  must_run({"/bin/cp", CORVANE_AUDIT_BIN, CORVANE_AUDIT_NODE_GZ, CORVANE_REPORT_BIN, CORVANE_FIX_BIN, checkout + "/build/"});
  ProgramRun made = run_program({checkout + "/scripts/collection", checkout + "/build", checkout + "/out"}, kToolEnv,
                                "/", 300);
  const std::string built = checkout + "/out/corvane-audit-" CORVANE_VERSION ".tar.gz";
  std::vector<NodePlan> plans;
  for (auto& plan : full_fleet())
    if (plan.name == "node6") plans.push_back(plan);
  FleetOptions options;
  options.controller_uid = 65534;
  options.name_binaries = false;
  options.source_dir = checkout;
  {
    Fleet fleet(plans, options);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(made.out, built + "\n");
    const std::string tarball = fleet.root() + "/work/self-contained.tar.gz";
    must_run({"/usr/bin/install", "-o", "65534", "-m", "0644", built, tarball});
    ProgramRun installed = fleet.install_tarball(tarball);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string files = fleet.root() + "/collections/ansible_collections/corvane/audit/files";
    ProgramRun sums = run_program({"/usr/bin/sha256sum", "--check", "--strict", "SHA256SUMS"}, kToolEnv, files, 60);
    EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
    EXPECT_EQ(sums.out, "corvane-audit: OK\ncorvane-audit-node.gz: OK\ncorvane-report: OK\ncorvane-fix: OK\n");

    std::string prom = fleet.root() + "/work/fleet.prom";
    ProgramRun play = fleet.installed_playbook({"-e", "corvane_audit_fail_on=fail", "-e", "corvane_audit_prometheus=" + prom});
    ASSERT_EQ(play.status, 0) << play.out << play.err;
    ASSERT_EQ(fleet.runs().size(), 1u);
    std::string run = fleet.run_path(fleet.runs().front());
    json record = json::parse(read_whole(run + "/.audit-version.json"));
    EXPECT_EQ(record["version"], CORVANE_VERSION);
    EXPECT_EQ(record["binary"], files + "/corvane-audit");
    ProgramRun digest = run_program({"/usr/bin/sha256sum", CORVANE_AUDIT_BIN}, kToolEnv, "/", 60);
    ASSERT_EQ(digest.status, 0);
    EXPECT_EQ(record["sha256"], digest.out.substr(0, 64));
    EXPECT_THAT(read_whole(prom), HasSubstr("corvane_audit_build_info{version=\"" CORVANE_VERSION "\"} 1\n"));
    ProgramRun report = run_program({CORVANE_REPORT_BIN, "-f", "json", run}, kToolEnv, "/", 60);
    ASSERT_EQ(report.status, 0) << report.err;
    json view = json::parse(report.out);
    const json* host = host_entry(view, "node6");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ((*host)["version"], CORVANE_VERSION);

    // The collection built from the private checkout by the same user.
    ProgramRun from_source = fleet.install_collection();
    EXPECT_EQ(from_source.status, 0) << from_source.out << from_source.err;
  }
}

/// A program in the audit's place, beside the audit in the build tree (the
/// nodes see it): a shell script with this body.
std::string stand_in(const std::string& suffix, const std::string& body) {
  std::string path = std::string(CORVANE_AUDIT_BIN) + "-" + suffix;
  write_whole(path, "#!/bin/sh\n" + body, 0755);
  return path;
}


/// The terminal controls the play's output must not hold raw: C0 but tab
/// and line feed, DEL, C1 (as UTF-8 or as a raw byte), the bidirectional
/// controls and the line and paragraph separators.
std::vector<std::string> raw_controls(const std::string& text) {
  std::vector<std::string> found;
  auto at = [&](std::size_t i) { return text.substr(i >= 40 ? i - 40 : 0, 80); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) found.push_back(at(i));
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      found.push_back(at(i));
    if (b == 0xE2 && i + 2 < text.size()) {
      auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
      if ((b1 == 0x80 && ((b2 >= 0xAA && b2 <= 0xAE) || b2 == 0xA8 || b2 == 0xA9)) ||
          (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
        found.push_back(at(i));
    }
    if (b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80)) found.push_back(at(i));
  }
  return found;
}

/// A file of the controller's beside the audit, with these bytes.
std::string fleet_scratch_file(const std::string& name, const std::string& bytes) {
  std::string path = std::string(CORVANE_AUDIT_BIN) + "-" + name;
  write_whole(path, bytes, 0644);
  return path;
}

/// A file of the controller's that only its owner may read, beside the audit.
std::string fleet_private_file() {
  std::string path = std::string(CORVANE_AUDIT_BIN) + "-private";
  write_whole(path, "#!/bin/sh\necho not for the nodes\n", 0600);
  ::chmod(path.c_str(), 0600);
  return path;
}

// A healthy node whose login shell hands the command's standard input on
// through this shell text (the stream between the connection and the
// node's script) before the real shell runs the command.
std::function<void(FixtureHost&, const std::string&)> stdin_through(const std::string& filter) {
  return [filter](FixtureHost& h, const std::string& log) {
    healthy_node(h, log);
    std::string passwd;
    for (const auto& line : lines_of(read_whole("/etc/passwd")))
      passwd += (line.rfind("root:", 0) == 0 ? line.substr(0, line.rfind(':') + 1) + "/opt/corvane/filter" : line) + "\n";
    h.file("/etc/passwd", passwd);
    h.file("/opt/corvane/filter", "#!/bin/sh\n" + filter + " | /bin/sh \"$@\"\n", 0755);
  };
}

// A node whose session never answers: its login shell sleeps and reads nothing.
void silent_node(FixtureHost& h, const std::string& log) {
  healthy_node(h, log);
  std::string passwd;
  for (const auto& line : lines_of(read_whole("/etc/passwd")))
    passwd += (line.rfind("root:", 0) == 0 ? line.substr(0, line.rfind(':') + 1) + "/opt/corvane/hang" : line) + "\n";
  h.file("/etc/passwd", passwd);
  h.file("/opt/corvane/hang", "#!/bin/sh\nexec sleep 3003 </dev/null\n", 0755);
}

TEST_F(AnsibleFleetTest, HostileNodesEndAsRowsAndFailTheGate) {
  const std::string real = CORVANE_AUDIT_BIN;
  // Deeper than Python's JSON parser may recurse.
  std::string nested = stand_in("nested", "head -c 200000 /dev/zero | tr '\\0' '['\nhead -c 200000 /dev/zero | tr '\\0' ']'\n");
  // Two documents for one node: this node's, then one more.
  // (No leak check for an audit that is not the namespace's first process:
  // the sanitizer's needs a /proc of that namespace.)
  std::string twice = stand_in("twice", "ASAN_OPTIONS=detect_leaks=0 " + real + " \"$@\" && exec " + real + " \"$@\"\n");
  // 20 MB on standard error, then the real audit.
  std::string errors = stand_in("errors", "head -c 20000000 /dev/zero | tr '\\0' e >&2\nexec " + real + " \"$@\"\n");
  // Standard output without end.
  std::string flood = stand_in("flood", "exec yes '{\"results\": ['\n");
  // Bidirectional and C1 controls on standard error (encoded and as raw
  // bytes) and in every output of its document.
  std::string bidi = stand_in(
      "bidi", "printf 'evil \\342\\200\\256txt.exe \\302\\233 2J \\233 raw \\342\\201\\246 \\342\\200\\250\\n' >&2\nASAN_OPTIONS=detect_leaks=0 " + real +
                  " \"$@\" | sed 's/\"output\": \"/\"output\": \"\\\\u202e\\\\u009b/'\n");
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({
      {"honest", "127.0.0.21", "ceph", "", healthy},
      {"audit-20250101-000000", "127.0.0.21", "ceph", "", nullptr, "honest"},
      {"nested", "127.0.0.21", "ceph", "corvane_audit_binary: " + nested, nullptr, "honest"},
      {"bigtimeout", "127.0.0.21", "ceph", "corvane_audit_timeout: 4294967296", nullptr, "honest"},
      {"twice", "127.0.0.21", "ceph", "corvane_audit_binary: " + twice, nullptr, "honest"},
      {"errors", "127.0.0.21", "ceph", "corvane_audit_binary: " + errors, nullptr, "honest"},
      {"flood", "127.0.0.21", "ceph", "corvane_audit_binary: " + flood, nullptr, "honest"},
      {"bidi", "127.0.0.21", "ceph", "corvane_audit_binary: " + bidi, nullptr, "honest"},
      // A private file of the controller's named as one node's binary.
      {"private", "127.0.0.21", "ceph", "corvane_audit_binary: " + fleet_private_file(), nullptr, "honest"},
      {"silent", "127.0.0.22", "ceph", "corvane_audit_timeout: 5", silent_node},
  });
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=fail"});
  // The gate fails: nodes were not audited.
  EXPECT_EQ(play.status, 2) << play.out << play.err;
  EXPECT_THAT(play.out, HasSubstr("the fleet fails corvane_audit_fail_on=fail"));
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());

  // Every host is a row: audited, or not audited with its reason.
  ProgramRun report = run_program({CORVANE_REPORT_BIN, "-f", "json", run}, kToolEnv, "/", 60);
  ASSERT_EQ(report.status, 0) << report.err;
  json view = json::parse(report.out);
  for (const char* name : {"honest", "audit%2D20250101-000000", "errors", "bidi"}) {
    SCOPED_TRACE(name);
    const json* host = host_entry(view, name);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE((*host)["not_audited"].is_null()) << host->dump();
    EXPECT_EQ(status_of(*host, "hba-firmware"), "PASS");
  }
  struct Row {
    std::string name, stage, error;
  };
  for (const auto& r : std::vector<Row>{
           {"nested", "failed", "standard output is not a JSON audit document"},
           {"bigtimeout", "failed", "corvane_audit_timeout must be from 1 to 86400 seconds, not 4294967296"},
           {"twice", "failed", "standard output is not a JSON audit document"},
           {"flood", "failed", "output too large: the node wrote more than 64 MiB"},
           {"private", "failed", "corvane_audit_binary (" + fleet_private_file() + ") is not executable"},
           {"silent", "timeout", "the node did not answer within 35 s (the audit's time-out is 5 s)"}}) {
    SCOPED_TRACE(r.name);
    const json* host = host_entry(view, r.name);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ((*host)["not_audited"]["stage"], r.stage);
    json record = parse_file(run + "/" + r.name + ".error.json");
    EXPECT_EQ(record["host"], r.name);
    EXPECT_THAT(record["error"].get<std::string>(), HasSubstr(r.error));
  }
  // The name shaped like a default report name is stored as its own.
  EXPECT_TRUE(exists(run + "/audit%2D20250101-000000.json"));
  EXPECT_FALSE(exists(run + "/audit-20250101-000000.json"));

  // 20 MB of standard error is shown cut, with the report's marker.
  std::size_t shown = play.out.find("corvane-audit on errors wrote to standard error:\n    eeee");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_THAT(play.out.substr(shown, 200000), HasSubstr("e [\u2026 19934528 more bytes left out]"));
  EXPECT_LT(play.out.size() + play.err.size(), 2u << 20);

  // The controls reach the play's output escaped only (Ansible's own
  // lines name hosts as Ansible prints them: none here has a control).
  EXPECT_THAT(raw_controls(play.out + play.err), ElementsAre());
  EXPECT_THAT(play.out, HasSubstr("evil \\u202etxt.exe \\u009b 2J \\x9b raw \\u2066 \\u2028"));
  // The fleet view, shown as text: escaped once, as on a terminal.
  EXPECT_THAT(play.out, HasSubstr("\\u202e\\u009bController /c0 firmware: 16.00.01.00"));

  // No SSH client of the run, and no guard, outlives it.
  EXPECT_THAT(clients_of(fleet.root()), ElementsAre());
}

/// The lines of the play's output that start with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

TEST_F(AnsibleFleetTest, PlayShowsTheReportAsTextAndCountsUnreachableNodes) {
  // ceph-a's document names it by its address, ceph-b's by a name the
  // inventory does not know; both have the same WARN. Nothing listens for "down".
  auto warned = [](FixtureHost& h, const std::string& log) {
    healthy_node(h, log);
    h.file("/sys/block/sdb/queue/scheduler", "[mq-deadline] kyber none\n");
  };
  Fleet fleet({{"ceph-a", "127.0.0.25", "ceph", "", warned, "", false, "127.0.0.25"},
               {"ceph-b", "127.0.0.26", "ceph", "", warned, "", false, "elsewhere"},
               {"down", "127.0.0.27", "ceph", "", nullptr}});
  ProgramRun first = fleet.playbook({"-e", "corvane_audit_fail_on=never"}, {"COLUMNS=40"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"}, {"COLUMNS=300"});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 2u);
  std::string run = fleet.run_path(fleet.runs().back());

  for (const auto* p : {&first, &play}) {
    SCOPED_TRACE(p == &first ? "first run" : "second run");
    const std::string& out = p->out;
    // The report as text, not as a debug message's list of quoted lines.
    EXPECT_THAT(out, HasSubstr("\n===== FLEET SUMMARY =====\nHosts            : 3\nNot audited      : 1\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("\"===== FLEET SUMMARY")));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("\"msg\": [")));
    // The unreachable node: counted so in the recap, its record written,
    // its row in the report, and no clean-up warning for it.
    EXPECT_THAT(out, ::testing::ContainsRegex(
                         "down +: ok=0 +changed=0 +unreachable=1 +failed=0 +skipped=0 +rescued=0 +ignored=0"));
    EXPECT_THAT(out, ::testing::ContainsRegex("ceph-a +: ok=1 +changed=0 +unreachable=0 +failed=0"));
    EXPECT_THAT(lines_starting(out, "down "), ::testing::Contains(HasSubstr("not audited (unreachable)")));
    EXPECT_THAT(out + p->err, ::testing::Not(HasSubstr("could not remove")));
    // The note that restates the inventory is one line with a count; the
    // one that names the node otherwise stays.
    EXPECT_THAT(out, HasSubstr("Hosts whose documents name them otherwise:\n"
                               "  ceph-b: its document names it elsewhere\n"
                               "  1 host whose document names it by its inventory name or ansible_host (not listed)\n"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("ceph-a: its document names it")));
  }
  // Where the results are, at the end of the report's output.
  EXPECT_THAT(play.out, HasSubstr("=========================\n\nResults of this run: " + run + "\n"));
  EXPECT_THAT(first.out, HasSubstr("Results of this run: " + fleet.run_path(fleet.runs().front()) + "\n"));
  json record = parse_file(run + "/down.error.json");
  EXPECT_EQ(record["host"], "down");
  EXPECT_EQ(record["stage"], "unreachable");

  // The matrix: short labels and their legend on a narrow terminal, the
  // check ids as headers on a wide one.
  EXPECT_THAT(lines_starting(first.out, "HOST "), ElementsAre(::testing::MatchesRegex("HOST +C1 +C2 .*")));
  EXPECT_THAT(lines_starting(first.out, "C1 "), ElementsAre(::testing::MatchesRegex("C1 +[^ ]+")));
  EXPECT_THAT(lines_starting(play.out, "HOST "), ElementsAre(HasSubstr("disk-io-scheduler")));
  EXPECT_THAT(lines_starting(play.out, "C1 "), ElementsAre());

  // The shared WARN's history: one line for both hosts, not one each.
  auto history = lines_starting(play.out, "    since ");
  EXPECT_THAT(history, ::testing::Contains(::testing::MatchesRegex("    since [0-9TZ:-]+ on ceph-a, ceph-b \\(2 runs; no pass seen\\)")));
  EXPECT_THAT(history, ::testing::Not(::testing::Contains(::testing::MatchesRegex(".* on ceph-[ab] \\(.*"))));

  // Every node unreachable: the run goes on to its report all the same.
  ProgramRun alone = fleet.playbook({"-e", "corvane_audit_fail_on=fail", "--limit", "down,localhost"});
  EXPECT_EQ(alone.status, 2) << alone.out << alone.err;
  EXPECT_THAT(alone.out, ::testing::ContainsRegex("down +: ok=0 +changed=0 +unreachable=1"));
  EXPECT_THAT(alone.out, HasSubstr("not audited (unreachable)"));
  ASSERT_EQ(fleet.runs().size(), 3u);
  EXPECT_THAT(alone.out, HasSubstr("Results of this run: " + fleet.run_path(fleet.runs().back()) + "\n"));
  EXPECT_THAT(alone.out, HasSubstr("the fleet fails corvane_audit_fail_on=fail"));
}

TEST_F(AnsibleFleetTest, HostWithoutAnyResultIsMissingAndFailsTheGate) {
  // "vanished" names a connection type that does not exist: its task fails
  // before the audit's action runs, so nothing is stored for it. The report
  // holds it from the play's list of hosts, and the gate fails on it alone.
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({{"honest", "127.0.0.23", "ceph", "", healthy},
               {"vanished", "127.0.0.23", "ceph", "ansible_connection: corvane_no_such_connection", nullptr, "honest"}});
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=fail"});
  EXPECT_EQ(play.status, 2) << play.out << play.err;
  EXPECT_THAT(play.out, HasSubstr("the fleet fails corvane_audit_fail_on=fail"));
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  EXPECT_THAT(dir_entries(run), ElementsAre(".audit-version.json", ".expected-hosts", ".retry-hosts", "honest.json"));
  EXPECT_EQ(read_whole(run + "/.expected-hosts"), "honest\nvanished\n");
  EXPECT_EQ(read_whole(run + "/.retry-hosts"), "localhost\nvanished\n");
  ProgramRun report = run_program({CORVANE_REPORT_BIN, "-f", "json", "--expect-hosts", run + "/.expected-hosts", run},
                                  kToolEnv, "/", 60);
  ASSERT_EQ(report.status, 0) << report.err;
  json view = json::parse(report.out);
  const json* vanished = host_entry(view, "vanished");
  ASSERT_NE(vanished, nullptr);
  EXPECT_EQ((*vanished)["not_audited"]["stage"], "missing");
  EXPECT_THAT(play.out, HasSubstr("no result collected"));

  // Limited to the healthy node, the run expects it only, and passes.
  ProgramRun limited = fleet.playbook({"-e", "corvane_audit_fail_on=fail", "--limit", "honest,localhost"});
  EXPECT_EQ(limited.status, 0) << limited.out << limited.err;
  ASSERT_EQ(fleet.runs().size(), 2u);
  EXPECT_EQ(read_whole(fleet.run_path(fleet.runs().back()) + "/.expected-hosts"), "honest\n");
}

// The nodes get the compressed node build. A stream that the connection
// cuts, pads or alters on its way is refused by the node before anything
// runs, and the node's record says why, as it does on a node without gzip;
// a compressed file the controller cannot unpack reaches no node. Its
// neighbour on the same server is audited.
TEST_F(AnsibleFleetTest, CompressedUploadDamagedOnItsWayIsRefusedBeforeAnythingRuns) {
  std::string damaged = fleet_scratch_file("damaged.gz", read_whole(CORVANE_AUDIT_NODE_GZ).substr(0, 4096));
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({
      {"whole", "127.0.0.31", "ceph", "", healthy},
      // The stream ends early (the rest is read, and dropped).
      {"cut", "127.0.0.32", "ceph", "", stdin_through("{ head -c 4096; cat >/dev/null; }")},
      {"padded", "127.0.0.33", "ceph", "", stdin_through("{ cat; printf x; }")},
      // One byte replaced inside the compressed data.
      {"altered", "127.0.0.34", "ceph", "", stdin_through("{ head -c 20000; head -c 1 >/dev/null; printf X; cat; }")},
      {"unreadable", "127.0.0.31", "ceph", "corvane_audit_node_build: " + damaged, nullptr, "whole"},
      {"nogzip", "127.0.0.35", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.hide("/usr/bin/gzip");
       }},
  });
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  EXPECT_THAT(dir_entries(run), ElementsAre(".audit-version.json", ".expected-hosts", ".retry-hosts",
                                            "altered.error.json", "cut.error.json", "nogzip.error.json", "padded.error.json",
                                            "unreadable.error.json", "whole.json"));
  struct Record {
    std::string host, error;
  };
  for (const auto& r : std::vector<Record>{
           {"cut", "cannot copy corvane-audit to the node: it arrived incomplete"},
           {"padded", "cannot copy corvane-audit to the node: more arrived than was sent"},
           {"altered", "cannot unpack corvane-audit on the node: "},
           {"nogzip", "cannot unpack corvane-audit on the node: the node has no gzip"},
           {"unreadable", "cannot unpack " + damaged + " on the controller: it is no whole gzip stream"}}) {
    SCOPED_TRACE(r.host);
    json record = parse_file(run + "/" + r.host + ".error.json");
    EXPECT_EQ(record["stage"], "failed");
    EXPECT_THAT(record["error"].get<std::string>(), HasSubstr(r.error));
  }
  // The refused nodes ran no audit (none of their tools ran) and kept nothing.
  for (const std::string name : {"cut", "padded", "altered", "nogzip"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fleet.tool_dirs(name), "");
    EXPECT_THAT(dir_entries(fleet.node_tmp(name)), ElementsAre());
  }
  EXPECT_NE(fleet.tool_dirs("whole"), "");
  EXPECT_THAT(dir_entries(fleet.node_tmp("whole")), ElementsAre());
  ProgramRun direct = fleet.direct_audit("whole", {"-f", "json", "-o", "/dev/null", "ceph"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(without_times(read_whole(run + "/whole.json")), without_times(direct.out));
}

/// Waits up to seconds for done() to hold; whether it did.
bool eventually(int seconds, const std::function<bool()>& done) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

/// The exit status of pid once it ends within seconds, else -1 (then it is killed).
int wait_for(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 10; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

/// Every file and directory below dir, as paths relative to it.
std::vector<std::string> tree_of(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> found;
  for (const auto& name : dir_entries(dir)) {
    found.push_back(prefix + name);
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      for (auto& below : tree_of(dir + "/" + name, prefix + name + "/")) found.push_back(below);
  }
  return found;
}

// A healthy node whose controller tool hangs while the flag file is there.
std::function<void(FixtureHost&, const std::string&)> hanging_while(const std::string& flag) {
  return [flag](FixtureHost& h, const std::string& log) {
    healthy_node(h, log);
    h.file("/opt/corvane/tools/storcli64",
           "#!/bin/sh\n[ -e '" + flag + "' ] && { pwd >> '" + log + ".hung'; exec sleep 3010; }\n" +
               storcli(log, "16.00.01.00").substr(std::string("#!/bin/sh\n").size()),
           0755);
  };
}

// The operator interrupts the run (SIGINT to the play's process group, as
// a terminal's Ctrl-C, then SIGTERM) while two nodes hang: the run directory
// keeps its marker, the report and its history say the run is incomplete
// and never count the hung nodes healthy or absent, nothing of the run is
// left on the controller or the nodes, and the one command the list of
// hosts to audit again allows finishes the fleet into a new run directory.
TEST_F(AnsibleFleetTest, AnInterruptedRunSaysSoLeavesNothingBehindAndCanBeFinished) {
  const TempTree flag_dir("corvane-hang");
  const std::string flag = flag_dir.path() + "/hang";
  write_whole(flag, "");
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({{"done1", "127.0.0.1", "ceph", "", healthy},
               {"slow1", "127.0.0.2", "ceph", "corvane_audit_timeout: 240", hanging_while(flag)},
               {"slow2", "127.0.0.3", "ceph", "corvane_audit_timeout: 240", hanging_while(flag)},
               {"gone", "127.0.0.9", "ceph", "", nullptr}});
  ProgramRun installed = fleet.install_collection();
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // SIGINT then SIGTERM to the play's process group (a terminal's Ctrl-C
  // reaches every process of the play), and to ansible-playbook alone (as
  // kill(1) from elsewhere: Ansible then ends its workers with SIGTERM).
  const struct {
    bool group;
    const char* what;
  } ways[] = {{true, "to the process group"}, {false, "to ansible-playbook alone"}};
  std::string run;
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    SCOPED_TRACE(ways[i].what);
    for (const char* name : {"slow1", "slow2"}) ::unlink((fleet.root() + "/logs/" + name + ".dirs.hung").c_str());
    if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));  // a new second: a new run directory
    const std::string out = fleet.root() + "/play" + std::to_string(i) + ".out";
    pid_t play = fleet.start_installed_playbook({"-e", "corvane_audit_fail_on=fail"}, out);
    auto hung = [&] {
      return exists(fleet.root() + "/logs/slow1.dirs.hung") && exists(fleet.root() + "/logs/slow2.dirs.hung");
    };
    bool ready = eventually(180, [&] {
      if (fleet.runs().size() != i + 1) return false;
      run = fleet.run_path(fleet.runs().back());
      return hung() && exists(run + "/done1.json") && exists(run + "/gone.error.json");
    });
    if (!ready) {
      ::kill(-play, SIGKILL);
      ::waitpid(play, nullptr, 0);
      FAIL() << "the run did not reach the hung nodes: " << read_whole(out);
    }
    ::kill(ways[i].group ? -play : play, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(ways[i].group ? -play : play, SIGTERM);
    int status = wait_for(play, 90);
    std::string said = read_whole(out);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(status, -1) << "the play did not end: " << said;

    // The run directory says the run did not end, and lists every host to audit again.
    EXPECT_THAT(dir_entries(run), ElementsAre(".audit-version.json", ".incomplete", ".retry-hosts", "done1.json",
                                              "gone.error.json"));
    json marker = parse_file(run + "/.incomplete");
    EXPECT_EQ(marker["hosts"], (json{"done1", "slow1", "slow2", "gone"}));
    EXPECT_TRUE(rfc3339_utc(json{{"time", marker["started"]}})) << marker.dump();
    EXPECT_EQ(read_whole(run + "/.retry-hosts"), "localhost\ndone1\nslow1\nslow2\ngone\n");

    // Nothing of the run on the controller: no client, guard or master
    // connection, no temporary file; on the nodes, no directory or audit.
    EXPECT_TRUE(eventually(30, [&] { return clients_of(fleet.root()).empty(); }))
        << ::testing::PrintToString(clients_of(fleet.root()));
    EXPECT_TRUE(eventually(30, [&] { return dir_entries(fleet.root() + "/cp").empty(); }))
        << ::testing::PrintToString(dir_entries(fleet.root() + "/cp"));
    EXPECT_THAT(tree_of(fleet.root() + "/home/.ansible/tmp"), ElementsAre());
    EXPECT_TRUE(eventually(30, [&] { return processes_running({"sleep", "3010"}).empty(); }));
    for (const char* name : {"slow1", "slow2"})
      EXPECT_TRUE(eventually(30, [&] { return dir_entries(fleet.node_tmp(name)).empty(); }))
          << name << ": " << ::testing::PrintToString(dir_entries(fleet.node_tmp(name)));
    EXPECT_THAT(processes_working_in(fleet.node_tmp_root()), ElementsAre());

    // The report: the hung nodes not audited, the run incomplete, the gate failed.
    ProgramRun report = run_program({CORVANE_REPORT_BIN, "--fail-on", "fail", "-f", "json", run}, kToolEnv, "/", 60);
    EXPECT_EQ(report.status, 1) << report.err;
    json view = json::parse(report.out);
    for (const char* name : {"slow1", "slow2"}) {
      const json* host = host_entry(view, name);
      ASSERT_NE(host, nullptr) << name;
      EXPECT_EQ((*host)["not_audited"]["stage"], "missing") << name;
      EXPECT_EQ((*host)["not_audited"]["reason"], "the run was interrupted before the node's audit ended") << name;
    }
    EXPECT_EQ(status_of(*host_entry(view, "done1"), "hba-firmware"), "PASS");
    ASSERT_EQ(view["incomplete"].size(), 1u);
    EXPECT_EQ(view["incomplete"][0]["marker"], run + "/.incomplete");
    EXPECT_EQ(view["incomplete"][0]["hosts"], 4);
  }

  // The command the list allows, with the nodes answering again: a new
  // run directory, complete, with the interrupted run as its history.
  ::unlink(flag.c_str());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a new second: a new run directory
  const std::string again_out = fleet.root() + "/again.out";
  pid_t again = fleet.start_installed_playbook({"--limit", "@" + run + "/.retry-hosts"}, again_out);
  EXPECT_EQ(wait_for(again, 240), 0) << read_whole(again_out);
  ASSERT_EQ(fleet.runs().size(), 3u) << read_whole(again_out);
  std::string rerun = fleet.run_path(fleet.runs().back());
  EXPECT_FALSE(exists(rerun + "/.incomplete"));
  EXPECT_EQ(read_whole(rerun + "/.retry-hosts"), "localhost\ngone\n");
  EXPECT_THAT(read_whole(again_out), HasSubstr("--limit @" + rerun + "/.retry-hosts"));
  // The play's own report: both interrupted runs are its history, marked.
  for (const auto& earlier : {fleet.run_path(fleet.runs()[0]), run})
    EXPECT_THAT(read_whole(again_out), HasSubstr("Incomplete earlier run: " + earlier + " ("));
  ProgramRun history = run_program({CORVANE_REPORT_BIN, "-f", "json", "--history=" + run, rerun}, kToolEnv, "/", 60);
  ASSERT_EQ(history.status, 0) << history.err;
  json seen = json::parse(history.out);
  EXPECT_FALSE(seen.contains("incomplete"));
  ASSERT_EQ(seen["history"]["runs"].size(), 2u);
  EXPECT_EQ(seen["history"]["runs"][0]["incomplete"], true);
  EXPECT_EQ(seen["history"]["runs"][0]["not_audited"], 3);
  EXPECT_FALSE(seen["history"]["runs"][1].contains("incomplete"));
}

// A finished run with hosts not audited lists them, and only them, for
// --limit @FILE, whatever their names read as patterns ("ok*" and "~ok."
// would match the healthy hosts too, "!ok2" would leave every other host
// in); the re-run audits them alone, and the report over both run
// directories shows each host's newest result by the collector's time.
TEST_F(AnsibleFleetTest, TheHostsNotAuditedAreAuditedAgainAlone) {
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({{"ok1", "127.0.0.1", "ceph", "", healthy},
               {"ok2", "127.0.0.2", "ceph", "", healthy},
               {"ok*", "127.0.0.9", "ceph", "", nullptr},
               {"~ok.", "127.0.0.1", "ceph", "corvane_audit_group: cehp", nullptr, "ok1"},
               {"!ok2", "127.0.0.1", "ceph", "corvane_audit_group: cehp", nullptr, "ok1"}});
  ProgramRun installed = fleet.install_collection();
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ProgramRun first = fleet.installed_playbook({"-e", "corvane_audit_fail_on=fail"});
  EXPECT_EQ(first.status, 2) << first.out << first.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  EXPECT_FALSE(exists(run + "/.incomplete")) << "the run ended";
  EXPECT_EQ(read_whole(run + "/.retry-hosts"), "localhost\nok*\n~ok.\n!ok2\n");
  std::string command = "ansible-playbook -i " + fleet.root() + "/inventory.yml corvane.audit.fleet -e corvane_audit_results_dir=" +
                        fleet.root() + "/results --limit @" + run + "/.retry-hosts";
  EXPECT_THAT(first.out, HasSubstr("Audit again only the 3 hosts not audited, into a new run directory:\n  " + command));
  std::string ok1_tools = fleet.tool_dirs("ok1"), ok2_tools = fleet.tool_dirs("ok2");
  ASSERT_FALSE(ok1_tools.empty());

  std::this_thread::sleep_for(std::chrono::seconds(1));
  ProgramRun second = fleet.installed_playbook({"--limit", "@" + run + "/.retry-hosts"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  ASSERT_EQ(fleet.runs().size(), 2u);
  std::string rerun = fleet.run_path(fleet.runs().back());
  EXPECT_THAT(dir_entries(rerun), ElementsAre("!ok2.error.json", ".audit-version.json", ".expected-hosts",
                                              ".retry-hosts", "ok*.error.json", "~ok..error.json"))
      << "only the hosts not audited";
  EXPECT_EQ(read_whole(rerun + "/.expected-hosts"), "ok*\n~ok.\n!ok2\n");
  EXPECT_EQ(fleet.tool_dirs("ok2"), ok2_tools) << "ok2 was not audited again";
  EXPECT_EQ(fleet.tool_dirs("ok1"), ok1_tools) << "ok1 was not audited again";

  // Both run directories: each host's newest result by the collector's time.
  write_whole(rerun + "/ok1.json", read_whole(run + "/ok1.json"));
  ProgramRun both = run_program({CORVANE_REPORT_BIN, "-f", "json", run, rerun}, kToolEnv, "/", 60);
  ASSERT_EQ(both.status, 0) << both.err;
  json view = json::parse(both.out);
  EXPECT_EQ((*host_entry(view, "ok1"))["file"], rerun + "/ok1.json");
  EXPECT_EQ((*host_entry(view, "ok2"))["file"], run + "/ok2.json");
  EXPECT_EQ((*host_entry(view, "ok*"))["file"], rerun + "/ok*.error.json");
}

}  // namespace
}  // namespace corvane::testing
