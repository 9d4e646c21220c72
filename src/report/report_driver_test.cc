/*
 * Runs run_report end to end on FakePlatform, which ScopedPlatform installs for each test so that
 * every read, write, rename and standard stream goes through the fake and can be inspected
 * afterwards. Each test builds an input tree, calls run() with argument words, then checks the
 * exit status, stdout_text, stderr_text and the files left under /out. Together the tests pin down
 * the driver's rules: where the view and the output files go, that an incomplete or failed run
 * replaces no file, how quoted input is escaped, and how expected hosts, history and interrupted
 * runs reach the view and the gate.
 */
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
  // Every test starts from one node error record for host n1, with stage "unreachable", and an
  // empty /out directory.
  void SetUp() override {
    fake_.add_file("/in/n1.error.json", R"({"host": "n1", "error": "No route to host", "stage": "unreachable"})");
    fake_.add_dir("/out");
  }
  // Prepends a program name because run_report skips argv[0], then points each char* into args.
  // Those pointers stay valid only while args lives, which covers the whole call.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane-report");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return run_report(static_cast<int>(argv.size()), argv.data());
  }
  FakePlatform fake_;
  // scope_ is declared after fake_, so it is built once the fake exists and destroyed before it.
  ScopedPlatform scope_{fake_};
};

TEST_F(ReportDriver, TheViewAndTheOutputFilesGoThroughThePlatform) {
  // With two output files and neither on "-", the view goes to standard output and each file is
  // put in place by a rename. Two files give two renames, and paths_below shows no temporary file
  // is left beside them.
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml", "--prometheus", "/out/f.prom"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("FLEET SUMMARY"));
  EXPECT_THAT(fake_.content("/out/f.xml"), HasSubstr("<testsuite name=\"n1\""));
  EXPECT_THAT(fake_.content("/out/f.prom"), HasSubstr("# TYPE corvane_audit_check_status gauge"));
  EXPECT_EQ(fake_.renames.size(), 2u);
  EXPECT_EQ(fake_.paths_below("/out"), (std::vector<std::string>{"/out/f.prom", "/out/f.xml"}));
}

TEST_F(ReportDriver, DashPutsOneOutputOnStandardOutputInsteadOfTheView) {
  // With --prometheus "-", requested_outputs finds an output on standard output and drops the
  // view. Standard output therefore starts with the Prometheus text and holds no summary.
  EXPECT_EQ(run({"/in/n1.error.json", "--prometheus", "-"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, StartsWith("# HELP corvane_audit_check_status"));
  EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("FLEET SUMMARY")));
}

TEST_F(ReportDriver, StandardOutputThatFailsIsStatusThreeAndReplacesNothing) {
  // The earlier f.xml is there to prove it survives: when the write to standard output fails,
  // write_outputs ends the run with status 3 before any rename, so the old contents and the
  // directory listing stay as they were.
  fake_.add_file("/out/f.xml", "previous run\n");
  fake_.stdout_error = ENOSPC;
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml"}), 3);
  EXPECT_EQ(fake_.stderr_text,
            "Error: the report could not be written to standard output: No space left on device (os error 28)\n");
  EXPECT_EQ(fake_.content("/out/f.xml"), "previous run\n");
  EXPECT_TRUE(fake_.renames.empty());
  EXPECT_EQ(fake_.paths_below("/out"), std::vector<std::string>{"/out/f.xml"});
  // --version also writes to standard output, so the same failure returns kNotWritten from
  // run_report's Help/Version branch.
  EXPECT_EQ(run({"--version"}), 3);
}

TEST_F(ReportDriver, ADeviceAsTargetIsRefused) {
  fake_.add_device("/dev/null");
  // The device target is refused before anything is written. No temporary file is made, not even
  // for the valid f.xml target, no view is printed, and the status is 2.
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/out/f.xml", "--prometheus", "/dev/null"}), 2);
  EXPECT_EQ(fake_.stderr_text, "Error: /dev/null: under /dev; refusing to replace it\n");
  EXPECT_EQ(fake_.stdout_text, "");
  EXPECT_TRUE(fake_.temps_written.empty());
  EXPECT_TRUE(fake_.paths_below("/out").empty());
}

// An error message quotes input; on a terminal it is shown escaped.
TEST_F(ReportDriver, ErrorMessagesAreEscapedOnATerminalOnly) {
  // The file name carries control bytes and does not exist, so the read error quotes it.
  const std::string name = "/in/n\x1b]0;owned\x07\xe2\x80\xae.json";
  // The name is quoted byte for byte on a pipe, while on a terminal escape_visible shows each such
  // character as a backslash escape.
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
  // After the loop stderr_terminal is still true, so this usage error from the parser is escaped
  // the same way.
  EXPECT_EQ(run({"--\x1b[2Jx"}), 2);
  EXPECT_THAT(fake_.stderr_text, StartsWith("error: unexpected argument '--\\x1b[2Jx' found\n"));
}

// The collector's list of hosts: a host of it that no input names is a row
// of its own, not audited, and fails the gate; a list that cannot be read
// stops the run (with --keep-going: the view, but no output file).
TEST_F(ReportDriver, AnExpectedHostThatNoInputNamesIsNotAudited) {
  // The hosts file lists n1 and n2, but only n1 has input. n2 therefore gets a "no result
  // collected" row with reason missing, while n1 keeps reason unreachable from its error record.
  fake_.add_file("/in/.hosts", "n1\nn2\n");
  // The status is 0 because fail_on defaults to Never.
  EXPECT_EQ(run({"/in", "--expect-hosts", "/in/.hosts", "--prometheus", "/out/f.prom"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("no result collected"));
  const std::string prom = fake_.content("/out/f.prom");
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_audited{host=\"n2\"} 0\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n2\",reason=\"missing\"} 1\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n1\",reason=\"missing\"} 0\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_not_audited_reason{host=\"n1\",reason=\"unreachable\"} 1\n"));
  fake_.stdout_text.clear();
  // The same missing host fails the gate under --fail-on fail, giving status 1.
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts=/in/.hosts", "--fail-on", "fail"}), 1);

  fake_.add_file("/in/bad-hosts", "n1\n\nn2\n");
  fake_.stderr_text.clear();
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts", "/in/bad-hosts", "--junit", "/out/f.xml"}), 2);
  EXPECT_EQ(fake_.stderr_text, "Error: /in/bad-hosts: line 2 (byte 3): an empty line names no host\n");
  fake_.stderr_text.clear();
  fake_.stdout_text.clear();
  // With --keep-going, the unreadable list is logged with one input left out. The view still
  // prints, but complete() is false, so no f.xml is written: /out holds only f.prom from the first
  // run. The status is 2 because the run is incomplete.
  EXPECT_EQ(run({"/in/n1.error.json", "--expect-hosts", "/in/none", "--junit", "/out/f.xml", "--keep-going"}), 2);
  EXPECT_THAT(fake_.stderr_text, HasSubstr("/in/none: No such file or directory"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("FLEET SUMMARY"));
  EXPECT_EQ(fake_.paths_below("/out"), std::vector<std::string>{"/out/f.prom"}) << "an incomplete run writes no output file";
}

// A host name shows one way in every output: controls, line ends included,
// escaped like the backslash, so that no name splits a line or a row; the
// JSON view keeps JSON's own escaping. A header's version is cut and
// escaped the same way.
TEST_F(ReportDriver, HostNamesAndVersionsShowOneWayInEveryOutput) {
  // The host name holds a backslash and several control bytes, and kOdd's file name matches it.
  // n2.txt's header version contains a carriage return followed by over a million 'v's.
  const std::string kOdd = "/in/a\\b\nc\rd\x1b" "e.error.json";
  fake_.add_file(kOdd,
                 R"({"host": "a\\b\nc\rd\u001be", "error": "No route to host", "stage": "unreachable"})");
  fake_.add_file("/in/n2.txt", "# Audit run @ 2025-01-31T09:15:02Z | version: 2.1\rEVIL" + std::string(1u << 20, 'v') +
                                   "\nswap-off\tPASS\tok\t\n");
  // visible is the one form every non-JSON output must show: the backslash is doubled and each
  // control byte is written as \x followed by two hex digits.
  const std::string visible = "a\\\\b\\x0Ac\\x0Dd\\x1Be";
  // The version is cut after 53 'v's and ends with an ellipsis; the check further down confirms
  // that 54 in a row never appear.
  const std::string version = "2.1\\x0DEVIL" + std::string(53, 'v') + "\u2026";
  // The view is checked both on a terminal and on a pipe. terminal_safe_fleet and
  // visible_host_names must give the same host name form.
  for (bool terminal : {false, true}) {
    fake_.terminal = terminal;
    fake_.stdout_text.clear();
    ASSERT_EQ(run({kOdd, "/in/n2.txt", "--junit", "/out/f.xml", "--prometheus", "/out/f.prom", "--html",
                   "/out/f.html"}),
              0)
        << fake_.stderr_text;
    const std::string& view = fake_.stdout_text;
    EXPECT_THAT(view, HasSubstr("\n" + visible + "  not audited (unreachable): No route to host\n")) << terminal;
    for (const char* raw : {"\r", "\x1b" "e", "b\nc"})
      EXPECT_THAT(view, Not(HasSubstr(raw))) << terminal << ::testing::PrintToString(std::string(raw));
  }
  std::string junit = fake_.content("/out/f.xml");
  EXPECT_THAT(junit, HasSubstr("<testsuite name=\"" + visible + "\""));
  EXPECT_THAT(junit, HasSubstr("<testcase classname=\"" + visible + "\" name=\"audit\""));
  std::string prom = fake_.content("/out/f.prom");
  // Prometheus escapes backslashes in label values once more, so each backslash of visible appears
  // doubled again.
  EXPECT_THAT(prom, HasSubstr("corvane_audit_host_audited{host=\"a\\\\\\\\b\\\\x0Ac\\\\x0Dd\\\\x1Be\"} 0\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_build_info{version=\"2.1\\\\x0DEVIL" + std::string(53, 'v') + "\u2026\"} 1\n"));
  std::string page = fake_.content("/out/f.html");
  EXPECT_THAT(page, HasSubstr(visible));
  EXPECT_THAT(page, HasSubstr(version));
  for (const std::string* file : {&junit, &prom, &page}) {
    EXPECT_THAT(*file, Not(HasSubstr("\r")));
    EXPECT_THAT(*file, Not(HasSubstr("\x1b")));
    // "&#10;" would be a markup-escaped line feed. Its absence shows the line feed became \x0A
    // before any markup escaping.
    EXPECT_THAT(*file, Not(HasSubstr("c&#10;")));
    EXPECT_THAT(*file, Not(HasSubstr("EVIL" + std::string(54, 'v')))) << "the version is cut";
  }
  fake_.stdout_text.clear();
  // The JSON view keeps the raw name and version under JSON's own escaping, yet the version is
  // still cut.
  ASSERT_EQ(run({kOdd, "/in/n2.txt", "-f", "json"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr(R"("a\\b\nc\rd\u001be")"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr(R"("2.1\rEVIL)" + std::string(53, 'v') + "\u2026\""));
}

// /dev/stdout and its kin are standard output, as "-" is: they take the
// view's place, and nothing under /dev or /proc is touched.
TEST_F(ReportDriver, DevStdoutIsStandardOutput) {
  // /dev/stdout links through /proc/self/fd/1 to a regular file. All three spellings must count as
  // standard output, with no rename and the link left as a link.
  fake_.add_symlink("/dev/stdout", "/proc/self/fd/1");
  fake_.add_symlink("/proc/self/fd/1", "/out/redirected.txt");
  fake_.add_file("/out/redirected.txt", "");
  for (const char* path : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    fake_.stdout_text.clear();
    EXPECT_EQ(run({"/in/n1.error.json", "--junit", path}), 0) << path << ": " << fake_.stderr_text;
    EXPECT_THAT(fake_.stdout_text, StartsWith("<?xml")) << path;
    EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("FLEET SUMMARY"))) << path;
    EXPECT_TRUE(fake_.renames.empty()) << path;
    EXPECT_TRUE(fake_.lstat("/dev/stdout")->is_symlink()) << path;
  }
  fake_.stdout_text.clear();
  // /dev/stderr is a standard stream but not standard output, so the junit text goes there and the
  // view stays on standard output.
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/dev/stderr"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stderr_text, StartsWith("<?xml"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("FLEET SUMMARY")) << "the view stays on standard output";
  fake_.stderr_text.clear();
  // Only one option is "-", so parsing passes. The writer then finds that "-" and /dev/stdout are
  // the same stream and refuses with status 2.
  EXPECT_EQ(run({"/in/n1.error.json", "--junit", "/dev/stdout", "--html", "-"}), 2);
  EXPECT_EQ(fake_.stderr_text, "Error: -: the same stream as /dev/stdout; refusing to write two outputs to it\n");
}

// An interrupted run and a re-run of the hosts it did not audit: each view
// of the first alone says it is incomplete and fails the gate; over both
// directories each host shows its newest run; with the first as the
// second's history, the history marks it, and the re-run's gate is its own.
TEST_F(ReportDriver, AnInterruptedRunAndItsRerun) {
  // One document with a single PASS result serves both hosts.
  const std::string doc =
      R"({"timestamp": "2025-01-31T09:15:02Z", "results": [{"check_id": "swap-off", "status": "PASS", )"
      R"("output": "o", "suggestion": "", "timestamp": "2025-01-31T09:15:02Z", "origin_host": null}]})";
  const std::string first = "/res/20250131T091500Z", again = "/res/20250131T101500Z";
  // first has an .incomplete marker naming n1 and n2 but only n1's result; again holds only n2's.
  fake_.add_dir(first, {".incomplete", "n1.json"});
  fake_.add_file(first + "/.incomplete", R"({"started": "2025-01-31T09:15:00Z", "hosts": ["n1", "n2"]})");
  fake_.add_file(first + "/n1.json", doc);
  fake_.add_dir(again, {"n2.json"});
  fake_.add_file(again + "/n2.json", doc);

  // Read alone, first leaves n2 not audited, which fails the gate with status 1. The marker
  // appears both in the view and in the Prometheus metric.
  EXPECT_EQ(run({"--fail-on", "fail", "--prometheus", "/out/f.prom", first}), 1) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("n2 "));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("not audited (missing): the run was interrupted before the node's audit ended"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("Incomplete run: " + first + "/.incomplete: the run did not end"));
  EXPECT_THAT(fake_.content("/out/f.prom"), HasSubstr("corvane_audit_run_incomplete{marker=\"" + first + "/.incomplete\"} 1"));

  fake_.stdout_text.clear();
  // Over both directories, n2 comes from again's file, nothing is left not audited, and the status
  // is 0.
  EXPECT_EQ(run({"-f", "json", first, again}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"file\": \"" + again + "/n2.json\""));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"not_audited\": 0"));

  fake_.stdout_text.clear();
  // With first given as history, only again is current. The history entry records 2 hosts, 1 not
  // audited and incomplete true, while the gate judges again alone, so the status is 0.
  EXPECT_EQ(run({"--fail-on", "fail", "-f", "json", "--history=" + first, again}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"source\": \"" + first + "\",\n        \"hosts\": 2,\n        \"not_audited\": 1"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"incomplete\": true"));

  // A marker that is not the collector's still leaves the run incomplete.
  fake_.add_file(first + "/.incomplete", "{\"started\": ");
  fake_.stdout_text.clear();
  // A truncated marker still leaves the run incomplete, so the gate fails and the view gives the
  // reason.
  EXPECT_EQ(run({"--fail-on", "fail", first}), 1) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("its marker cannot be read: truncated JSON document"));
}

}  // namespace
}  // namespace corvane::report
