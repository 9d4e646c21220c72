// Remediations through the collection corvane.audit (ansible/remediate.yml,
// the installed corvane.audit.remediate): the fleet audited first, then its
// findings fixed with the build's corvane-fix on real sshd servers, each a
// fixture host without Python. The tuned profile of ceph-tuned-adm is the
// fix seen at work: each node's tuned-adm is a fake tool that keeps its
// active profile in a file of the node's and notes every change; ceph and
// ctdb are fake tools too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ansible_fleet.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const char kCheck[] = "ceph-tuned-adm";

/// Where a node's fake tuned-adm keeps its active profile, and notes the
/// profiles it was told to activate (log: the node's log of tool directories).
std::string profile_file(const std::string& log) { return log + ".profile"; }
std::string calls_file(const std::string& log) { return log + ".calls"; }

// An EL storage node whose tuned profile is not the one the audit expects
// (network-latency): ceph-tuned-adm finds it, and its fix activates it.
void tuned_node(FixtureHost& h, const std::string& log) {
  healthy_node(h, log);
  h.file("/etc/os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n");
  h.tool("which", noting(log, "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm"));
  h.tool("rpm", noting(log, "exit 0"));
  write_whole(profile_file(log), "throughput-performance\n");
  h.tool("tuned-adm", "case \"$1\" in\n"
                      "active) echo \"Current active profile: $(cat '" + profile_file(log) + "')\" ;;\n"
                      "profile) shift; echo \"$*\" > '" + profile_file(log) + "'; echo \"profile $*\" >> '" +
                          calls_file(log) + "' ;;\n"
                      "*) exit 1 ;;\nesac");
}

/// A fake ceph whose health is read from a file the test changes.
std::string ceph_reading(const std::string& state) {
  return "[ \"$1\" = health ] || exit 2\ncat '" + state + "'";
}

/// An executable in corvane-fix's place for one node (its own
/// corvane_audit_fix_binary): a shell script of this body.
std::string fix_stand_in(const std::string& name, const std::string& body) {
  std::string path = std::string(CORVANE_FIX_BIN) + "-" + name;
  write_whole(path, "#!/bin/sh\n" + body + "\n", 0755);
  return path;
}

/// The fleet's options: every node runs the build's corvane-fix unless its
/// own variable says otherwise.
FleetOptions fix_options() {
  FleetOptions options;
  options.all_vars = "corvane_audit_fix_binary: " CORVANE_FIX_BIN "\n";
  return options;
}

class AnsibleRemediateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ansible-playbook", "/usr/bin/setpriv"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
  }

  /// The fleet audited once: the audit run's directory.
  static std::string audit(const Fleet& fleet) {
    ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
    if (play.status != 0) throw std::runtime_error("the audit failed: " + play.out + play.err);
    return fleet.run_path(fleet.runs().back());
  }

  /// The checkout's remediation over the fleet with these extra arguments;
  /// the nodes keep their records below the fleet's own directory.
  static ProgramRun remediate(const Fleet& fleet, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-e", "corvane_audit_fix_record_dir=" + fleet.root() + "/records",
                                    "-e", "corvane_audit_fix_results_dir=" + fleet.root() + "/remediations"};
    all.insert(all.end(), args.begin(), args.end());
    return fleet.run_playbook(std::string(CORVANE_SOURCE_DIR) + "/ansible/remediate.yml", all);
  }

  static std::vector<std::string> fix_checks(const std::string& checks) {
    return {"-e", "{\"corvane_audit_fix_checks\": " + checks + "}"};
  }

  /// A node's active tuned profile, and the profiles it was told to activate.
  static std::string profile_of(const Fleet& fleet, const std::string& node) {
    return read_whole(profile_file(fleet.root() + "/logs/" + node + ".dirs"));
  }
  static std::string calls_of(const Fleet& fleet, const std::string& node) {
    std::string path = calls_file(fleet.root() + "/logs/" + node + ".dirs");
    return exists(path) ? read_whole(path) : "";
  }

  /// The remediations' run directories, oldest first.
  static std::vector<std::string> remediations(const Fleet& fleet) {
    return exists(fleet.root() + "/remediations") ? dir_entries(fleet.root() + "/remediations")
                                                  : std::vector<std::string>{};
  }
  static std::string remediation(const Fleet& fleet) {
    return fleet.root() + "/remediations/" + remediations(fleet).back();
  }
};

// The dry run collects each selected node's plan, shows one for the fleet and
// changes nothing on any node; only the named check's unwaived findings are
// selected, and a node's document that names another host as its own
// selects nothing on that host.
TEST_F(AnsibleRemediateTest, DryRunPlansTheSelectedFindingsAndChangesNothing) {
  // A document naming node2 with the finding node2 does not have.
  std::string liar = std::string(CORVANE_AUDIT_BIN) + "-liar";
  write_whole(liar,
              "#!/bin/sh\n[ \"$1\" = --version ] && exec " CORVANE_AUDIT_BIN " --version\n"
              "echo '{\"timestamp\": \"2026-12-17T10:00:00Z\", \"results\": [{\"check_id\": \"ceph-tuned-adm\", "
              "\"status\": \"FAIL\", \"output\": \"o\", \"suggestion\": \"\", \"timestamp\": \"2026-12-17T10:00:00Z\", "
              "\"origin_host\": \"node2\"}]}'\n",
              0755);
  auto tuned = [](FixtureHost& h, const std::string& log) { tuned_node(h, log); };
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  Fleet fleet({{"node1", "127.0.0.40", "ceph", "", tuned},
               // Its profile is the expected one already: nothing to fix.
               {"node2", "127.0.0.41", "ceph", "",
                [](FixtureHost& h, const std::string& log) {
                  tuned_node(h, log);
                  write_whole(profile_file(log), "network-latency\n");
                }},
               {"waived", "127.0.0.42", "ceph", "", tuned},
               // Its profile is right, but swap is in use: a finding of a check that is not named.
               {"swapping", "127.0.0.43", "ceph", "",
                [](FixtureHost& h, const std::string& log) {
                  tuned_node(h, log);
                  write_whole(profile_file(log), "network-latency\n");
                  h.tool("swapon", noting(log, "echo /dev/sda2"));
                }},
               {"liar", "127.0.0.49", "ceph", "corvane_audit_binary: " + liar, healthy}},
              fix_options());
  std::string run = audit(fleet);
  write_whole(fleet.root() + "/waivers.yaml",
              "- check: ceph-tuned-adm\n  hosts: waived\n  reason: profile set by the vendor\n  expires: 2099-01-01\n");
  std::map<std::string, std::string> before;
  for (const std::string node : {"node1", "node2", "waived", "swapping"}) before[node] = profile_of(fleet, node);

  ProgramRun play = remediate(fleet, [&] {
    auto args = fix_checks("[\"ceph-tuned-adm\", \"hba-firmware\"]");
    args.insert(args.end(), {"-e", "corvane_audit_fix_run=" + run, "-e",
                             "corvane_audit_waivers=" + fleet.root() + "/waivers.yaml"});
    return args;
  }());
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(remediations(fleet).size(), 1u);
  std::string dir = remediation(fleet);
  // liar is its own document's host: its plan is of itself (a Debian node: nothing to change).
  EXPECT_THAT(dir_entries(dir), ElementsAre(".remediation.json", "liar.plan.json", "node1.plan.json"));
  json plan = parse_file(dir + "/node1.plan.json");
  EXPECT_EQ(plan["mode"], "dry-run");
  ASSERT_EQ(plan["checks"].size(), 1u);
  EXPECT_EQ(plan["checks"][0]["check_id"], kCheck);
  EXPECT_THAT(play.out, HasSubstr("Dry run on 2 of 5 nodes"));
  EXPECT_THAT(play.out, HasSubstr("The fleet's plan (nothing was changed):\n  node1 ceph-tuned-adm: activate the "
                                  "tuned profile at tuned-adm: throughput-performance -> network-latency\n"));
  EXPECT_THAT(play.out, Not(HasSubstr("node2 ceph-tuned-adm")));
  EXPECT_THAT(play.out, Not(HasSubstr("waived ceph-tuned-adm")));
  // Nothing changed anywhere: the fixture trees as they were, no record.
  for (const auto& [node, profile] : before) {
    EXPECT_EQ(profile_of(fleet, node), profile) << node;
    EXPECT_EQ(calls_of(fleet, node), "") << node;
  }
  EXPECT_FALSE(exists(fleet.root() + "/records"));
  // No audit run after a dry run.
  EXPECT_EQ(fleet.runs().size(), 1u);

  // --check with apply set is the dry run all the same.
  ProgramRun checked = remediate(fleet, [&] {
    auto args = fix_checks("[\"ceph-tuned-adm\"]");
    args.insert(args.end(), {"-e", "corvane_audit_fix_run=" + run, "-e", "corvane_audit_fix_apply=true", "--check"});
    return args;
  }());
  ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_THAT(checked.out, HasSubstr("Dry run on 3 of 5 nodes"));
  for (const auto& [node, profile] : before) {
    EXPECT_EQ(profile_of(fleet, node), profile) << node;
    EXPECT_EQ(calls_of(fleet, node), "") << node;
  }
  EXPECT_FALSE(exists(fleet.root() + "/records"));

  // Settings that name nothing to fix, or a check the audit does not have, stop the run first.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-e", "corvane_audit_fix_run=" + run},
           fix_checks("[\"write-cache\"]"),
           {"-e", "corvane_audit_fix_run=" + run, "-e", "{\"corvane_audit_fix_checks\": [\"ceph-tuned-adm\"]}", "-e",
            "corvane_audit_fix_serial=0"}}) {
    ProgramRun refused = remediate(fleet, args);
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_THAT(refused.out, Not(HasSubstr("Collect the node's plan")));
  }
}

// Applied one node at a time: each node is fixed, keeps its record, is
// audited again into a run of its own that PASSes the check, and the report's
// history shows the change. A node whose fix fails stops the rollout: the
// nodes after it are untouched. Undo restores the fixed nodes from their
// records.
TEST_F(AnsibleRemediateTest, RolloutFixesNodeByNodeStopsAtAFailureAndUndoRestores) {
  // node2's fix fails until the file it names is there.
  const TempTree scratch("corvane-rollout");
  const std::string& state = scratch.path();
  std::string failing = fix_stand_in("failing-" + state.substr(state.rfind('.') + 1),
                                     "[ -e '" + state + "/works' ] && exec " CORVANE_FIX_BIN " \"$@\"\n"
                                     "echo 'cannot activate the profile' >&2\nexit 1");
  auto tuned = [](FixtureHost& h, const std::string& log) { tuned_node(h, log); };
  Fleet fleet({{"node1", "127.0.0.44", "ceph", "", tuned},
               {"node2", "127.0.0.45", "ceph", "corvane_audit_fix_binary: " + failing, tuned},
               {"node3", "127.0.0.46", "ceph", "", tuned}},
              fix_options());
  std::string run = audit(fleet);

  // node2's fix fails: node1 is fixed, node3 never touched.
  std::vector<std::string> apply = fix_checks("[\"ceph-tuned-adm\"]");
  apply.insert(apply.end(), {"-e", "corvane_audit_fix_run=" + run, "-e", "corvane_audit_fix_apply=true"});
  ProgramRun first = remediate(fleet, apply);
  EXPECT_NE(first.status, 0) << first.out;
  EXPECT_EQ(profile_of(fleet, "node1"), "network-latency\n");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");
  EXPECT_EQ(profile_of(fleet, "node3"), "throughput-performance\n");
  std::string dir = remediation(fleet);
  EXPECT_THAT(dir_entries(dir), ElementsAre(".remediation.json", "node1.applied.json", "node1.fix.json"));
  // The record the node kept is the controller's copy, root's alone on the node.
  std::string kept = fleet.root() + "/records/" + remediations(fleet).back() + ".node1.json";
  EXPECT_EQ(read_whole(kept), read_whole(dir + "/node1.fix.json"));
  struct stat st {};
  ASSERT_EQ(::stat((fleet.root() + "/records").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The audit after the fix: a run of its own, node1 alone, PASS.
  ASSERT_EQ(fleet.runs().size(), 2u);
  std::string after = fleet.run_path(fleet.runs().back());
  EXPECT_THAT(dir_entries(after), ElementsAre(".audit-version.json", "node1.json"));
  ProgramRun history = run_program({CORVANE_REPORT_BIN, "-f", "json", "--history=" + run, after}, kToolEnv, "/", 60);
  ASSERT_EQ(history.status, 0) << history.err;
  json view = json::parse(history.out);
  EXPECT_EQ(status_of(*host_entry(view, "node1"), kCheck), "PASS");
  ASSERT_EQ(view["history"]["runs"].size(), 2u);
  ProgramRun before = run_program({CORVANE_REPORT_BIN, "-f", "json", run}, kToolEnv, "/", 60);
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_THAT(status_of(*host_entry(json::parse(before.out), "node1"), kCheck), ::testing::AnyOf("WARN", "FAIL"));
  EXPECT_THAT(first.out, HasSubstr("cannot activate the profile"));
  EXPECT_EQ(calls_of(fleet, "node1"), "profile network-latency\n");
  EXPECT_EQ(calls_of(fleet, "node3"), "");

  // Again, now that node2's fix works: node1 is selected again (its finding
  // stands in that audit run), and its fix finds nothing left to change.
  write_whole(state + "/works", "");
  ProgramRun second = remediate(fleet, apply);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  for (const std::string node : {"node1", "node2", "node3"})
    EXPECT_EQ(profile_of(fleet, node), "network-latency\n") << node;
  EXPECT_EQ(calls_of(fleet, "node1"), "profile network-latency\n");
  std::string fixed = remediation(fleet);
  EXPECT_THAT(dir_entries(fixed), ::testing::IsSupersetOf({"node2.applied.json", "node2.fix.json",
                                                           "node3.applied.json", "node3.fix.json"}));
  EXPECT_THAT(second.out, HasSubstr("Fixing on 3 of 3 nodes (1 at a time)"));

  // Undo of that remediation: node2 and node3 as they were, node1 as it is.
  ProgramRun undo = remediate(fleet, {"-e", "corvane_audit_fix_undo=" + fixed});
  ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_EQ(profile_of(fleet, "node1"), "network-latency\n");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");
  EXPECT_EQ(profile_of(fleet, "node3"), "throughput-performance\n");
  EXPECT_THAT(dir_entries(remediation(fleet)), ::testing::IsSupersetOf({"node2.undo.json", "node3.undo.json"}));

  // A record on the node that is not the controller's copy is never undone.
  std::string record = fleet.root() + "/records/" + std::string(dir.substr(dir.rfind('/') + 1)) + ".node1.json";
  write_whole(record, read_whole(record) + " ");
  ProgramRun tampered = remediate(fleet, {"-e", "corvane_audit_fix_undo=" + dir});
  EXPECT_NE(tampered.status, 0) << tampered.out;
  EXPECT_THAT(tampered.out, HasSubstr("differs from the controller's copy: nothing is undone"));
  EXPECT_EQ(profile_of(fleet, "node1"), "network-latency\n");
}

// The audit after the fix is the node's own judgement: a node whose audit
// still finds the fixed check stops the rollout though corvane-fix said it
// passes, and the nodes after it are untouched.
TEST_F(AnsibleRemediateTest, AnAuditAfterTheFixThatDoesNotPassStopsTheRollout) {
  // node1's audit: a finding of ceph-tuned-adm whatever its host holds.
  std::string stuck = std::string(CORVANE_AUDIT_BIN) + "-stuck";
  write_whole(stuck,
              "#!/bin/sh\n[ \"$1\" = --version ] && exec " CORVANE_AUDIT_BIN " --version\n"
              "echo '{\"timestamp\": \"2026-12-17T10:00:00Z\", \"results\": [{\"check_id\": \"ceph-tuned-adm\", "
              "\"status\": \"WARN\", \"output\": \"still wrong\", \"suggestion\": \"\", "
              "\"timestamp\": \"2026-12-17T10:00:00Z\", \"origin_host\": \"node1\"}]}'\n",
              0755);
  auto tuned = [](FixtureHost& h, const std::string& log) { tuned_node(h, log); };
  Fleet fleet({{"node1", "127.0.0.50", "ceph", "corvane_audit_binary: " + stuck, tuned},
               {"node2", "127.0.0.51", "ceph", "", tuned}},
              fix_options());
  std::string run = audit(fleet);
  std::vector<std::string> apply = fix_checks("[\"ceph-tuned-adm\"]");
  apply.insert(apply.end(), {"-e", "corvane_audit_fix_run=" + run, "-e", "corvane_audit_fix_apply=true"});
  ProgramRun play = remediate(fleet, apply);
  EXPECT_NE(play.status, 0) << play.out;
  EXPECT_THAT(play.out, HasSubstr("the audit after the fix does not PASS: ceph-tuned-adm WARN (the rollout stops here)"));
  EXPECT_EQ(calls_of(fleet, "node1"), "profile network-latency\n");
  EXPECT_EQ(calls_of(fleet, "node2"), "");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");
}

// The gates: a ceph that is not HEALTH_OK before a batch stops it before any
// change; one that turns HEALTH_WARN after a batch stops the next batch, and
// says what it saw. A ctdb node that is not OK stops it too.
TEST_F(AnsibleRemediateTest, HealthGatesStopTheRolloutBeforeAnyFurtherChange) {
  const TempTree scratch("corvane-gates");
  const std::string& state = scratch.path();
  auto gated = [&state](const std::string& name) {
    return [&state, name](FixtureHost& h, const std::string& log) {
      tuned_node(h, log);
      h.tool("ceph", ceph_reading(state + "/ceph"));
      h.tool("ctdb", "[ \"$1\" = status ] || exit 2\ncat '" + state + "/ctdb-" + name + "'");
    };
  };
  write_whole(state + "/ceph", "HEALTH_WARN 1 osds down\n");
  for (const std::string node : {"node1", "node2"})
    write_whole(state + "/ctdb-" + node, "Number of nodes:2\npnn:0 10.0.0.1 OK (THIS NODE)\npnn:1 10.0.0.2 OK\n");
  // node1's fix sets the noout flag, and the cluster warns.
  std::string then_warn = fix_stand_in("then-warn-" + state.substr(state.rfind('.') + 1),
                                       // Not the namespace's first process: the sanitizers' leak check cannot run there.
                                       "ASAN_OPTIONS=detect_leaks=0 " CORVANE_FIX_BIN " \"$@\"\nrc=$?\n"
                                       "echo 'HEALTH_WARN noout flag set' > '" + state + "/ceph'\nexit $rc");
  Fleet fleet({{"node1", "127.0.0.47", "ceph", "corvane_audit_fix_binary: " + then_warn, gated("node1")},
               {"node2", "127.0.0.48", "ceph", "", gated("node2")}},
              fix_options());
  std::string run = audit(fleet);
  std::vector<std::string> apply = fix_checks("[\"ceph-tuned-adm\"]");
  apply.insert(apply.end(), {"-e", "corvane_audit_fix_run=" + run, "-e", "corvane_audit_fix_apply=true", "-e",
                             "corvane_audit_fix_health_timeout=0"});

  // HEALTH_WARN before the first batch: nothing changes anywhere.
  ProgramRun warned = remediate(fleet, apply);
  EXPECT_NE(warned.status, 0) << warned.out;
  EXPECT_THAT(warned.out, HasSubstr("the gate before the batch does not pass: ceph health HEALTH_WARN 1 osds down "
                                    "(allowed: HEALTH_OK)"));
  EXPECT_EQ(profile_of(fleet, "node1"), "throughput-performance\n");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");
  EXPECT_FALSE(exists(fleet.root() + "/records"));

  // HEALTH_WARN allowed, but a ctdb node of node1's cluster not OK: stopped before any change too.
  write_whole(state + "/ctdb-node1", "Number of nodes:2\npnn:0 10.0.0.1 OK (THIS NODE)\npnn:1 10.0.0.2 UNHEALTHY\n");
  std::vector<std::string> allowed = apply;
  allowed.insert(allowed.end(), {"-e", "{\"corvane_audit_fix_allowed_health\": [\"HEALTH_OK\", \"HEALTH_WARN\"]}"});
  ProgramRun unhealthy = remediate(fleet, allowed);
  EXPECT_NE(unhealthy.status, 0) << unhealthy.out;
  EXPECT_THAT(unhealthy.out, HasSubstr("ctdb nodes not OK: pnn:1 UNHEALTHY"));
  EXPECT_EQ(profile_of(fleet, "node1"), "throughput-performance\n");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");

  // HEALTH_OK before, HEALTH_WARN once node1 is fixed: node2 is not touched.
  write_whole(state + "/ctdb-node1", "Number of nodes:2\npnn:0 10.0.0.1 OK (THIS NODE)\npnn:1 10.0.0.2 OK\n");
  write_whole(state + "/ceph", "HEALTH_OK\n");
  ProgramRun turned = remediate(fleet, apply);
  EXPECT_NE(turned.status, 0) << turned.out;
  EXPECT_THAT(turned.out, HasSubstr("the gate after the batch does not pass: ceph health HEALTH_WARN noout flag set"));
  EXPECT_EQ(profile_of(fleet, "node1"), "network-latency\n");
  EXPECT_EQ(profile_of(fleet, "node2"), "throughput-performance\n");
}

}  // namespace
}  // namespace corvane::testing
