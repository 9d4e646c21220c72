// Whole-binary runs of corvane-report about its outputs: devices and links
// to them as targets (inside a private mount namespace with a /dev of its
// own, never the real one), standard output that is full or closed, "-" as
// an output, a second output that fails, and a long target name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ReportOutputHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-outputs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    make_dirs(dir_ + "/runs");
    make_dirs(dir_ + "/out");
    write_whole(dir_ + "/runs/n1.error.json",
                R"({"host": "n1", "error": "No route to host", "stage": "unreachable"})");
  }
  void TearDown() override {
    if (!dir_.empty()) remove_tree(dir_);
  }

  // corvane-report in a private mount namespace whose /dev is a fresh tmpfs
  // holding null, full and the stdout/stderr links; `tail` redirects its
  // standard output. What /dev/null is afterwards goes to dev-null-after.
  ProgramRun report(std::vector<std::string> args, const std::string& tail = "") {
    write_whole(dir_ + "/run.sh",
                "set -e\n"
                "mount -t tmpfs -o mode=0755 corvane-dev /dev\n"
                "mknod -m 0666 /dev/null c 1 3\n"
                "mknod -m 0666 /dev/full c 1 7\n"
                "ln -s /proc/self/fd/1 /dev/stdout\n"
                "ln -s /proc/self/fd/2 /dev/stderr\n"
                "cd \"$DIR\"\n"
                "set +e\n"
                "\"$@\" " + tail + "\n"
                "status=$?\n"
                "stat -c %F /dev/null >dev-null-after\n"
                "exit $status\n");
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", dir_ + "/run.sh", CORVANE_REPORT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "NO_COLOR=1", "DIR=" + dir_}, dir_, 60);
  }
  std::vector<std::string> out_files() const { return dir_entries(dir_ + "/out"); }

  std::string dir_;
};

// A device, a link to one, a directory or a FIFO is never replaced, and no
// output of the run is written.
TEST_F(ReportOutputHostTest, TargetsThatAreNotRegularFilesAreRefused) {
  ASSERT_EQ(::mkfifo((dir_ + "/out/pipe").c_str(), 0644), 0);
  make_dirs(dir_ + "/out/dir");
  write_whole(dir_ + "/out/ok.xml", "previous run\n");
  struct Case {
    std::string target;
    std::string message;
  } cases[] = {
      {"/dev/null", "Error: /dev/null: not a regular file; refusing to replace it\n"},
      {"/dev/stdout", "Error: /dev/stdout: not a regular file; refusing to replace it\n"},
      {"out/pipe", "Error: out/pipe: not a regular file; refusing to replace it\n"},
      {"out/dir", "Error: out/dir: a directory; refusing to replace it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ProgramRun r = report({"runs", "--junit", "out/ok.xml", "--prometheus", c.target});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_whole(dir_ + "/dev-null-after"), "character special file\n");
    EXPECT_EQ(read_whole(dir_ + "/out/ok.xml"), "previous run\n");
    EXPECT_THAT(out_files(), ElementsAre("dir", "ok.xml", "pipe")) << "no temporary file stays";
  }
}

TEST_F(ReportOutputHostTest, DashWritesThatOutputToStandardOutputInsteadOfTheView) {
  ProgramRun r = report({"runs", "--junit", "-", "--prometheus", "out/fleet.prom"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites"));
  EXPECT_THAT(r.out, Not(HasSubstr("FLEET SUMMARY")));
  EXPECT_THAT(read_whole(dir_ + "/out/fleet.prom"), HasSubstr("# TYPE corvane_audit_check_status gauge\n"));
  ProgramRun two = report({"runs", "--junit", "-", "--html", "-"});
  EXPECT_EQ(two.status, 2);
  EXPECT_THAT(two.err, HasSubstr("only one of '--junit', '--prometheus' and '--html' can be '-'"));
  EXPECT_EQ(two.out, "");
}

// The report was not produced: status 3, and no output file replaced.
TEST_F(ReportOutputHostTest, StandardOutputThatCannotBeWrittenIsStatusThree) {
  write_whole(dir_ + "/out/ok.xml", "previous run\n");
  struct Case {
    std::vector<std::string> args;
    std::string tail;
    std::string message;
  } cases[] = {
      {{"runs", "--junit", "out/ok.xml"}, ">/dev/full",
       "Error: the report could not be written to standard output: No space left on device (os error 28)\n"},
      {{"runs", "--junit", "out/ok.xml"}, ">&-",
       "Error: the report could not be written to standard output: Bad file descriptor (os error 9)\n"},
      {{"runs", "--junit", "out/ok.xml", "--html", "-"}, ">/dev/full",
       "Error: the report could not be written to standard output: No space left on device (os error 28)\n"},
      {{"runs", "-f", "json"}, ">/dev/full",
       "Error: the report could not be written to standard output: No space left on device (os error 28)\n"},
      {{"--help"}, ">/dev/full", "Error: No space left on device (os error 28)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.tail);
    ProgramRun r = report(c.args, c.tail);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_whole(dir_ + "/out/ok.xml"), "previous run\n");
    EXPECT_THAT(out_files(), ElementsAre("ok.xml"));
  }
}

TEST_F(ReportOutputHostTest, ASecondOutputThatFailsLeavesTheFirstAsItWas) {
  write_whole(dir_ + "/out/ok.xml", "previous run\n");
  ProgramRun r = report({"runs", "--junit", "out/ok.xml", "--prometheus", "out/missing-dir/x.prom"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: out/missing-dir/x.prom: No such file or directory (os error 2)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_whole(dir_ + "/out/ok.xml"), "previous run\n");
  EXPECT_THAT(out_files(), ElementsAre("ok.xml"));
}

TEST_F(ReportOutputHostTest, ALongTargetNameWorks) {
  std::string name = std::string(246, 'f') + ".xml";
  ASSERT_EQ(name.size(), 250u);
  ProgramRun r = report({"runs", "--junit", "out/" + name, "--html", "out/" + std::string(250, 'h')});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(read_whole(dir_ + "/out/" + name), HasSubstr("<testsuite name=\"n1\""));
  EXPECT_THAT(out_files(), ElementsAre(name, std::string(250, 'h')));
}

// Host texts with controls, bidirectional controls, a written-out escape and
// (once the host's name is the file's name) bytes that are not UTF-8: every
// output stays valid UTF-8 that xmllint and promtool accept.
TEST_F(ReportOutputHostTest, HostTextsOfAnyBytesKeepEveryOutputValid) {
  // The file's name is the host's name, and so is origin_host inside.
  auto doc = [](const std::string& origin) {
    return R"({"timestamp": "2025-01-31T09:15:02Z", "results": [{"check_id": "swap-off", "status": "FAIL",)"
           R"( "output": "down\u0085\u2028\u001b[8m", "suggestion": "fix\\x1b", "origin_host": ")" +
           origin + R"(", "timestamp": "2025-01-31T09:15:02Z"}]})";
  };
  write_whole(dir_ + "/runs/we\x1b[2J\xe2\x80\xaeird\\x1b.json", doc(R"(we\u001b[2J\u202eird\\x1b)"));
  write_whole(dir_ + "/runs/n\xff\xfe.json", doc("n-bytes"));
  ProgramRun r = report({"runs", "--junit", "out/f.xml", "--prometheus", "out/f.prom", "--html", "out/f.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"f.xml", "f.prom", "f.html"}) {
    std::string path = dir_ + "/out/" + name;
    ProgramRun utf8 = run_program({"/usr/bin/iconv", "-f", "UTF-8", "-t", "UTF-8", path}, current_environment(), "/");
    EXPECT_EQ(utf8.status, 0) << name << ": " << utf8.err;
  }
  ProgramRun lint = run_program({"/usr/bin/xmllint", "--noout", dir_ + "/out/f.xml"}, current_environment(), "/");
  EXPECT_EQ(lint.status, 0) << lint.err;
  ProgramRun prom = run_program({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", dir_ + "/out/f.prom"},
                                current_environment(), "/");
  EXPECT_EQ(prom.status, 0) << prom.out << prom.err;
  std::string metrics = read_whole(dir_ + "/out/f.prom");
  EXPECT_THAT(metrics, HasSubstr("host=\"we\\\\x1B[2J\xe2\x80\xaeird\\\\\\\\x1b\""));
  EXPECT_THAT(read_whole(dir_ + "/out/f.html"), HasSubstr("we\\x1B[2J\\u202Eird\\\\x1b"));
}

}  // namespace
}  // namespace corvane::testing
