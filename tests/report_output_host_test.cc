// Whole-binary runs of corvane-report about its outputs: devices and links
// to them as targets (inside a private mount namespace with a /dev of its
// own, never the real one), standard output that is full or closed, "-" as
// an output, a second output that fails, and a long target name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  // standard output. What /dev/null is afterwards goes to dev-null-after,
  // what /dev/stdout and /dev/stderr are to dev-links-after.
  // With `terminal` its standard output is a terminal of the namespace's
  // own (script(1) on a fresh devpts); its arguments are then one word each.
  ProgramRun report(std::vector<std::string> args, const std::string& tail = "", bool terminal = false) {
    write_whole(dir_ + "/run.sh",
                "set -e\n"
                "mount -t tmpfs -o mode=0755 corvane-dev /dev\n"
                "mknod -m 0666 /dev/null c 1 3\n"
                "mknod -m 0666 /dev/full c 1 7\n"
                "ln -s /proc/self/fd/1 /dev/stdout\n"
                "ln -s /proc/self/fd/2 /dev/stderr\n" +
                    std::string(terminal ? "mkdir /dev/pts\n"
                                           "mount -t devpts -o newinstance,ptmxmode=0666 corvane-pts /dev/pts\n"
                                           "ln -s pts/ptmx /dev/ptmx\n"
                                         : "") +
                    "cd \"$DIR\"\n"
                    "set +e\n" +
                    (terminal ? "/usr/bin/script -q -e -c \"$*\" /dev/null " : "\"$@\" ") + tail + "\n"
                "status=$?\n"
                "stat -c %F /dev/null >dev-null-after\n"
                "stat -c %F /dev/stdout /dev/stderr >dev-links-after\n"
                "exit $status\n");
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", dir_ + "/run.sh", CORVANE_REPORT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "NO_COLOR=1", "SHELL=/bin/sh", "DIR=" + dir_}, dir_, 60);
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
      {"/dev/null", "Error: /dev/null: under /dev; refusing to replace it\n"},
      {"/dev/stdin", "Error: /dev/stdin: under /dev; refusing to replace it\n"},
      {"/proc/self/fd/0", "Error: /proc/self/fd/0: under /proc; refusing to replace it\n"},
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

// The names of the standard streams mean the streams, even when standard
// output goes to a file: neither the links under /dev nor the file is replaced.
TEST_F(ReportOutputHostTest, StandardStreamNamesWriteToTheStreams) {
  struct Case {
    std::string target;
    std::string tail;
    bool view_on_stdout;
  } cases[] = {
      {"/dev/stdout", ">out/redirected.txt", false},
      {"/proc/self/fd/1", ">out/redirected.txt", false},
      {"/dev/stderr", "2>out/redirected.txt", true},
      {"/proc/self/fd/2", "2>out/redirected.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    write_whole(dir_ + "/out/redirected.txt", "earlier\n");
    ProgramRun r = report({"runs", "--junit", c.target, "--prometheus", "out/f.prom"}, c.tail);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_whole(dir_ + "/dev-links-after"), "symbolic link\nsymbolic link\n");
    std::string redirected = read_whole(dir_ + "/out/redirected.txt");
    EXPECT_THAT(redirected, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites"));
    EXPECT_THAT(redirected, Not(HasSubstr("FLEET SUMMARY")));
    if (c.view_on_stdout)
      EXPECT_THAT(r.out, HasSubstr("FLEET SUMMARY"));
    else
      EXPECT_EQ(r.out, "");
    EXPECT_THAT(read_whole(dir_ + "/out/f.prom"), HasSubstr("# TYPE corvane_audit_check_status gauge\n"));
    EXPECT_THAT(out_files(), ElementsAre("f.prom", "redirected.txt")) << "no temporary file stays";
    remove_tree(dir_ + "/out/f.prom");
  }
}

// A link is followed to the regular file it leads to, which is replaced
// where it is; a link that leads to anything else, or nowhere, is refused
// and nothing of the run is written.
TEST_F(ReportOutputHostTest, LinksAreFollowedOnlyToRegularFilesOutsideDevAndProc) {
  make_dirs(dir_ + "/out/dir");
  make_dirs(dir_ + "/elsewhere");
  write_whole(dir_ + "/elsewhere/f.prom", "previous run\n");
  auto link = [&](const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/out/" + name).c_str()), 0) << name;
  };
  link("../elsewhere/f.prom", "to-file");
  link("to-file", "chain");
  link("dir", "to-dir");
  link("/dev/null", "to-null");
  link("/dev/stdout", "to-stdout");
  link("/proc/self/fd/1", "to-fd");
  link("gone.prom", "dangling");
  struct Case {
    std::string target;
    std::string message;  // empty: written
  } cases[] = {
      {"out/to-file", ""},
      {"out/chain", ""},
      {"out/to-dir", "Error: out/to-dir: a directory; refusing to replace it\n"},
      {"out/to-null", "Error: out/to-null: leads to /dev/null, under /dev; refusing to replace it\n"},
      {"out/to-stdout", "Error: out/to-stdout: leads to /dev/stdout, under /dev; refusing to replace it\n"},
      {"out/to-fd", "Error: out/to-fd: leads to /proc/self/fd/1, under /proc; refusing to replace it\n"},
      {"out/dangling",
       "Error: out/dangling: a symbolic link that leads to " + dir_ + "/out/gone.prom, which does not exist; refusing to replace it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    write_whole(dir_ + "/elsewhere/f.prom", "previous run\n");
    write_whole(dir_ + "/out/ok.xml", "previous run\n");
    ProgramRun r = report({"runs", "--junit", "out/ok.xml", "--prometheus", c.target}, ">out/redirected.txt");
    EXPECT_EQ(read_whole(dir_ + "/dev-links-after"), "symbolic link\nsymbolic link\n");
    EXPECT_EQ(read_whole(dir_ + "/dev-null-after"), "character special file\n");
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(read_whole(dir_ + "/elsewhere/f.prom"), HasSubstr("# TYPE corvane_audit_check_status gauge\n"));
      EXPECT_THAT(read_whole(dir_ + "/out/ok.xml"), HasSubstr("<testsuites"));
      EXPECT_THAT(read_whole(dir_ + "/out/redirected.txt"), HasSubstr("FLEET SUMMARY"));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.message);
      EXPECT_EQ(read_whole(dir_ + "/elsewhere/f.prom"), "previous run\n");
      EXPECT_EQ(read_whole(dir_ + "/out/ok.xml"), "previous run\n");
      EXPECT_EQ(read_whole(dir_ + "/out/redirected.txt"), "");
    }
    EXPECT_THAT(dir_entries(dir_ + "/elsewhere"), ElementsAre("f.prom")) << "no temporary file stays";
    for (const char* name : {"to-file", "chain", "to-dir", "to-null", "to-stdout", "to-fd", "dangling"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((dir_ + "/out/" + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " stays a link";
    }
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
  write_whole(dir_ + "/runs/li\nne\rx\x1b\\.json", doc("n-line"));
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
  EXPECT_THAT(metrics, HasSubstr("host=\"we\\\\x1B[2J\\\\u202Eird\\\\\\\\x1b\""));
  EXPECT_THAT(read_whole(dir_ + "/out/f.html"), HasSubstr("we\\x1B[2J\\u202Eird\\\\x1b"));
  // A name with line ends shows escaped like the backslash in every output,
  // the view on a pipe and on a terminal included, and never splits a line.
  ProgramRun tty = report({"runs"}, "", true);
  ASSERT_EQ(tty.status, 0) << tty.err;
  // The terminal ends each line with CR LF; any other CR came from a host.
  std::string on_terminal;
  for (std::size_t i = 0; i < tty.out.size(); ++i)
    if (!(tty.out[i] == '\r' && i + 1 < tty.out.size() && tty.out[i + 1] == '\n')) on_terminal += tty.out[i];
  EXPECT_THAT(on_terminal, HasSubstr("\nli\\x0Ane\\x0Dx\\x1B\\\\ "));
  EXPECT_THAT(on_terminal, Not(HasSubstr("\x1b"))) << "no raw ESC: the view's own colours are off (NO_COLOR)";
  const std::string visible = "li\\x0Ane\\x0Dx\\x1B\\\\";
  EXPECT_THAT(metrics, HasSubstr("host=\"li\\\\x0Ane\\\\x0Dx\\\\x1B\\\\\\\\\""));
  EXPECT_THAT(read_whole(dir_ + "/out/f.html"), HasSubstr(visible));
  EXPECT_THAT(read_whole(dir_ + "/out/f.xml"), HasSubstr("<testsuite name=\"" + visible + "\""));
  auto row = r.out.find("\n" + visible + " ");
  ASSERT_NE(row, std::string::npos) << r.out;
  EXPECT_THAT(r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1), HasSubstr(" FAIL ")) << "one matrix row";
  for (const std::string& text : {r.out, on_terminal, metrics, read_whole(dir_ + "/out/f.xml"), read_whole(dir_ + "/out/f.html")}) {
    // Where a name starts: a line, an element, an attribute, a label, a list
    // (the page still names the input file, a path, as it is).
    for (const char* start : {"\n", ">", "\"", ", "}) {
      EXPECT_THAT(text, Not(HasSubstr(start + std::string("li\nne"))));
      EXPECT_THAT(text, Not(HasSubstr(start + std::string("li&#10;ne"))));
    }
    EXPECT_THAT(text, Not(HasSubstr("\r")));
  }
}

// A node writes its report header: a version of megabytes with a carriage
// return in it reaches no output whole or raw, and the textfile stays one
// node_exporter and promtool accept.
TEST_F(ReportOutputHostTest, AHugeHeaderVersionIsCutAndEscapedInEveryOutput) {
  write_whole(dir_ + "/runs/n2.tsv", "# Audit run @ 2025-01-31T09:15:02Z | version: 2.1\r\x1b[2JEVIL" +
                                         std::string(8u << 20, 'v') + "\nswap-off\tPASS\tok\t\n");
  ProgramRun r = report({"runs", "--junit", "out/f.xml", "--prometheus", "out/f.prom", "--html", "out/f.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  ProgramRun json = report({"runs", "-f", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string kept = "2.1\\x0D\\x1B[2JEVIL" + std::string(49, 'v') + "\u2026";
  std::string metrics = read_whole(dir_ + "/out/f.prom");
  EXPECT_THAT(metrics, HasSubstr("corvane_audit_build_info{version=\"2.1\\\\x0D\\\\x1B[2JEVIL" + std::string(49, 'v') +
                                     "\u2026\"} 1\n"));
  EXPECT_THAT(read_whole(dir_ + "/out/f.html"), HasSubstr(kept));
  EXPECT_THAT(json.out, HasSubstr("\"version\": \"2.1\\r\\u001b[2JEVIL" + std::string(49, 'v') + "\u2026\""));
  for (const std::string& text : {metrics, read_whole(dir_ + "/out/f.html"), read_whole(dir_ + "/out/f.xml"), r.out, json.out}) {
    EXPECT_LT(text.size(), 64u << 10);
    EXPECT_THAT(text, Not(HasSubstr("\r")));
    EXPECT_THAT(text, Not(HasSubstr("\x1b")));
  }
  ProgramRun prom = run_program({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", dir_ + "/out/f.prom"},
                                current_environment(), "/");
  EXPECT_EQ(prom.status, 0) << prom.out << prom.err;
}

}  // namespace
}  // namespace corvane::testing
