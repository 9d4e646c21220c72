#include "report/report_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The driver end to end on the recording fake: one node error record as input.
class ReportDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_file("/in/n1.error.json", R"({"host": "n1", "error": "No route to host", "stage": "unreachable"})");
    fake_.add_dir("/out");
  }
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane-report");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return run_report(static_cast<int>(argv.size()), argv.data());
  }
  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
};

TEST_F(ReportDriver, TheViewAndTheOutputFilesGoThroughThePlatform) {
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml", "--prometheus", "/out/f.prom"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("FLEET SUMMARY"));
  EXPECT_THAT(fake_.content("/out/f.xml"), HasSubstr("<testsuite name=\"n1\""));
  EXPECT_THAT(fake_.content("/out/f.prom"), HasSubstr("# TYPE corvane_audit_check_status gauge"));
  EXPECT_EQ(fake_.renames.size(), 2u);
  EXPECT_EQ(fake_.paths_below("/out"), (std::vector<std::string>{"/out/f.prom", "/out/f.xml"}));
}

TEST_F(ReportDriver, DashPutsOneOutputOnStandardOutputInsteadOfTheView) {
  EXPECT_EQ(run({"/in/n1.error.json", "--prometheus", "-"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, StartsWith("# HELP corvane_audit_check_status"));
  EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("FLEET SUMMARY")));
}

TEST_F(ReportDriver, StandardOutputThatFailsIsStatusThreeAndReplacesNothing) {
  fake_.add_file("/out/f.xml", "previous run\n");
  fake_.stdout_error = ENOSPC;
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml"}), 3);
  EXPECT_EQ(fake_.stderr_text,
            "Error: the report could not be written to standard output: No space left on device (os error 28)\n");
  EXPECT_EQ(fake_.content("/out/f.xml"), "previous run\n");
  EXPECT_TRUE(fake_.renames.empty());
  EXPECT_EQ(fake_.paths_below("/out"), std::vector<std::string>{"/out/f.xml"});
  EXPECT_EQ(run({"--version"}), 3);
}

TEST_F(ReportDriver, ADeviceAsTargetIsRefused) {
  fake_.add_device("/dev/null");
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml", "--prometheus", "/dev/null"}), 2);
  EXPECT_EQ(fake_.stderr_text, "Error: /dev/null: not a regular file; refusing to replace it\n");
  EXPECT_EQ(fake_.stdout_text, "");
  EXPECT_TRUE(fake_.temps_written.empty());
  EXPECT_TRUE(fake_.paths_below("/out").empty());
}

// An error message quotes input; on a terminal it is shown escaped.
TEST_F(ReportDriver, ErrorMessagesAreEscapedOnATerminalOnly) {
  const std::string name = "/in/n\x1b]0;owned\x07\xe2\x80\xae.json";
  for (bool terminal : {false, true}) {
    fake_.stderr_terminal = terminal;
    fake_.stderr_text.clear();
    EXPECT_EQ(run({name}), 2);
    EXPECT_EQ(fake_.stderr_text,
              "Error: " + (terminal ? std::string("/in/n\\x1b]0;owned\\x07\\u202e.json") : name) +
                  ": No such file or directory (os error 2)\n")
        << terminal;
  }
  fake_.stderr_text.clear();
  EXPECT_EQ(run({"--\x1b[2Jx"}), 2);
  EXPECT_THAT(fake_.stderr_text, StartsWith("error: unexpected argument '--\\x1b[2Jx' found\n"));
}

// The collector's list of hosts: a host of it that no input names is a row
// of its own, not audited, and fails the gate; a list that cannot be read
// stops the run (with --keep-going: the view, but no output file).
TEST_F(ReportDriver, AnExpectedHostThatNoInputNamesIsNotAudited) {
  fake_.add_file("/in/.hosts", "n1\nn2\n");
  EXPECT_EQ(run({"/in", "--expect-hosts", "/in/.hosts", "--prometheus", "/out/f.prom"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("no result collected"));
  const std::string prom = fake_.content("/out/f.prom");
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_audited{host=\"n2\"} 0\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n2\",reason=\"missing\"} 1\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n1\",reason=\"missing\"} 0\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n1\",reason=\"unreachable\"} 1\n"));
  fake_.stdout_text.clear();
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts=/in/.hosts", "--fail-on", "fail"}), 1);

  fake_.add_file("/in/bad-hosts", "n1\n\nn2\n");
  fake_.stderr_text.clear();
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts", "/in/bad-hosts", "--junit", "/out/f.xml"}), 2);
  EXPECT_EQ(fake_.stderr_text, "Error: /in/bad-hosts: line 2 (byte 3): an empty line names no host\n");
  fake_.stderr_text.clear();
  fake_.stdout_text.clear();
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts", "/in/none", "--junit", "/out/f.xml", "--keep-going"}), 2);
  EXPECT_THAT(fake_.stderr_text, HasSubstr("/in/none: No such file or directory"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("FLEET SUMMARY"));
  EXPECT_EQ(fake_.paths_below("/out"), std::vector<std::string>{"/out/f.prom"}) << "an incomplete run writes no output file";
}

}  // namespace
}  // namespace corvane::report
