// The node build against corvane-audit on the same fixture hosts: every
// local command line gives the same standard output, standard error, report
// file, files left and exit status (the clock's instants masked); a remote
// audit is the one thing it answers otherwise.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "fixture_host.h"
#include "report_fixture_fleet.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

class NodeBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping before anything is made leaves dir_ empty, which TearDown takes as nothing to
    // remove.
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    // Both by the same file name: the usage line shows the program's.
    char tmpl[] = "/tmp/corvane-node-build.XXXXXX";
    // mkdtemp replaces the XXXXXX of tmpl in place, so tmpl then names the created directory; on
    // failure the assertion ends SetUp with dir_ still empty.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Each side gets its own subdirectory holding a link named corvane-audit, so binary("full")
    // and binary("node") differ only in the directory part.
    for (const auto& [side, target] : {std::pair{"full", CORVANE_AUDIT_BIN}, std::pair{"node", CORVANE_AUDIT_NODE_BIN}}) {
      make_dirs(dir_ + "/" + side);
      ASSERT_EQ(::symlink(target, (dir_ + "/" + side + "/corvane-audit").c_str()), 0);
    }
  }
  void TearDown() override {
    if (!dir_.empty()) remove_tree(dir_);
  }
  std::string binary(const std::string& side) const { return dir_ + "/" + side + "/corvane-audit"; }

 private:
  std::string dir_;
};

/// Everything one run gave, its instants masked.
struct Outcome {
  int status;
  std::string out, err, report, files;
  // The defaulted equality compares all five fields, so a difference in status, either stream, the
  // report or the file list fails the comparison; operator<< prints every field in the failure
  // message.
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "status " << o.status << "\n--- stdout\n" << o.out << "\n--- stderr\n" << o.err
              << "\n--- report\n" << o.report << "\n--- files\n" << o.files;
  }
};

std::string masked(const std::string& text) {
  // Matches a UTC instant with optional fractional seconds, ending in Z or +00:00; an instant with
  // any other offset is left unmasked. Static, so the pattern is compiled once.
  static const std::regex instant(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|\+00:00))");
  return std::regex_replace(text, instant, "<instant>");
}

// A fresh FixtureHost per call means every run starts from an untouched fixture, whatever an
// earlier run wrote.
Outcome audit(const std::string& binary, const Node& node, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& report) {
  FixtureHost host;
  ceph_node(host, node);
  // env -i clears the inherited environment, so each run sees only these three variables plus the
  // case's own, whichever binary runs.
  std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=" + host.tool_dir(), "HOME=/root", "LANG=C.UTF-8"};
  command.insert(command.end(), env.begin(), env.end());
  command.push_back(binary);
  command.insert(command.end(), args.begin(), args.end());
  ProgramRun r = run_program(host.namespace_command(command), current_environment(), host.work_dir(), 300);
  std::string files;
  // The names of what the run left in the working directory, one per line, so stray or missing
  // files show up in the comparison.
  for (const auto& f : host.work_files()) files += f + "\n";
  // An empty report name skips reading, for runs that are expected to write no report.
  return {r.status, masked(r.out), masked(r.err), report.empty() ? "" : masked(host.read_work_file(report)), files};
}

TEST_F(NodeBuildTest, EveryLocalCommandLineGivesWhatCorvaneAuditGives) {
  struct Run {
    std::vector<std::string> args;
    std::vector<std::string> env = {};
    std::string report = {};  ///< the report file the run leaves, if any
  };
  // Successful audits are mixed with runs that must fail (unknown check, misspelled group, no
  // group, unknown option, bad port) and with help and version, so usage and error output must
  // match too.
  const std::vector<Run> runs = {
      {{"ceph", "-o", "report.tsv"}, {}, "report.tsv"},
      {{"ceph", "-o", "report.tsv"}, {"CLICOLOR_FORCE=1"}, "report.tsv"},
      {{"-g", "ceph", "-f", "json", "-o", "report.json"}, {"CEPH_TUNED_PROFILE=throughput-performance"}, "report.json"},
      {{"samba", "-f", "json", "-o", "samba.json"}, {"REQUIRED_FIREWALL_PORTS=22,445"}, "samba.json"},
      {{"proxmox-ceph", "-o", "p.tsv"}, {"DESIRED_HUGEPAGES=64"}, "p.tsv"},
      {{"--check", "ceph-tuned-adm", "-f", "json", "-o", "one.json"}, {}, "one.json"},
      {{"--check", "swap-off", "--info"}},
      {{"--check", "no-such-check", "-o", "none.tsv"}},
      {{"-g", "cehp"}},
      {{"-g", "samba", "-l", "-i"}},
      {{"-a", "-i"}},
      {{"-o", "x.tsv"}},
      {{"--no-such-option"}},
      {{"-P", "not-a-port", "ceph"}},
      {{"--help"}},
      {{"--version"}},
  };
  // Each command line is run on the first two fleet nodes only.
  for (const Node& node : {fleet()[0], fleet()[1]}) {
    for (const auto& run : runs) {
      SCOPED_TRACE(node.name + ": " + ::testing::PrintToString(run.args));
      Outcome full = audit(binary("full"), node, run.args, run.env, run.report);
      Outcome small = audit(binary("node"), node, run.args, run.env, run.report);
      EXPECT_EQ(small, full);
      // A run that writes a report wrote one (the comparison holds content).
      if (!run.report.empty()) {
        EXPECT_NE(full.report, "");
      }
    }
  }
}

TEST_F(NodeBuildTest, ARemoteAuditIsRefusedWithoutConnectingAnywhere) {
  Node node{"stor1"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-H", "127.0.0.1", "ceph"},
                                               std::vector<std::string>{"--host", "a", "b", "-P", "2222", "-u", "root",
                                                                        "-f", "json", "samba"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // No report is named, so nothing is read; files must still come back empty, showing the
    // refused run left nothing in the working directory.
    Outcome small = audit(binary("node"), node, args, {}, "");
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.out, "");
    EXPECT_EQ(small.err, "Error: remote audits are not part of this build (corvane-audit has them)\n");
    EXPECT_EQ(small.files, "");
  }
}

}  // namespace
}  // namespace corvane::testing
