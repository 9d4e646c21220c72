// Whole-binary runs on fixture hosts about the report file: planted links
// and files, two runs in one second, a standard output that fails, and a
// PATH with entries that cannot be used.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Fixture whose only job is to skip each test where fixture hosts cannot be made; every test
// builds its own FixtureHost.
class ReportFileHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

// Content written to a file outside the work directory; tests compare it afterwards to show that
// nothing wrote through a planted link or over a planted file.
constexpr const char* kVictim = "do not touch\n";

// The default report names of the next few seconds.
std::vector<std::string> coming_default_names() {
  // Builds the UTC default names for this second and the seven after it, so a name planted for
  // each one covers whichever second the run starts in; at HHMMSS 120000 the list runs from
  // audit-YYYYMMDD-120000.tsv to audit-YYYYMMDD-120007.tsv.
  std::vector<std::string> names;
  ::time_t now = ::time(nullptr);
  for (int s = 0; s < 8; ++s) {
    ::time_t t = now + s;
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[64];
    ::strftime(buf, sizeof buf, "audit-%Y%m%d-%H%M%S.tsv", &tm);
    names.emplace_back(buf);
  }
  return names;
}

// The victim sits in the work directory's parent, which is what the relative link target
// "../victim" reaches from inside the work directory.
std::string victim_path(const FixtureHost& host) { return host.work_dir() + "/../victim"; }

// Collects the first tab-separated field of each line after the header; lines with no tab are
// passed over. For "h\na\tx\nb\ty\n" the loop starts at the first newline, takes "a\tx" and then
// "b\ty", and stops once the next newline is the last byte, giving {"a", "b"}. A last line with no
// newline is still read, since substr up to npos takes the rest.
std::vector<std::string> rows_of(const std::string& report) {
  std::vector<std::string> ids;
  std::size_t start = report.find('\n');
  while (start != std::string::npos && start + 1 < report.size()) {
    std::size_t end = report.find('\n', start + 1);
    std::string line = report.substr(start + 1, end - start - 1);
    if (auto tab = line.find('\t'); tab != std::string::npos) ids.push_back(line.substr(0, tab));
    start = end;
  }
  return ids;
}

TEST_F(ReportFileHostTest, PlantedNamesAtTheDefaultNameAreLeftAlone) {
  struct Case {
    bool as_link;
    const char* what;
  };
  for (const auto& c : {Case{true, "symbolic links"}, Case{false, "regular files"}}) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    write_whole(victim_path(host), kVictim);
    for (const auto& name : coming_default_names()) {
      std::string at = host.work_dir() + "/" + name;
      // Links aim at the victim one directory up; planted regular files hold "planted" so they can
      // be told apart from the report afterwards.
      if (c.as_link)
        ASSERT_EQ(::symlink("../victim", at.c_str()), 0);
      else
        write_whole(at, "planted\n", 0666);
    }
    RunResult r = host.run({"ceph"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The victim must be unchanged whichever kind of name was planted.
    EXPECT_EQ(read_whole(victim_path(host)), kVictim);
    std::vector<std::string> reports;
    for (const auto& name : host.work_files()) {
      struct stat st {};
      ASSERT_EQ(::lstat((host.work_dir() + "/" + name).c_str(), &st), 0);
      // In the regular-file case the planted files keep their content and are skipped; any other
      // regular file counts as a report, and links are never counted because lstat does not follow
      // them.
      if (!c.as_link && S_ISREG(st.st_mode) && host.read_work_file(name) == "planted\n") continue;
      if (S_ISREG(st.st_mode)) reports.push_back(name);
    }
    // Exactly one new report, named with the "-2" suffix since each plain default name in the
    // window is already taken.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], MatchesRegex("audit-[0-9]{8}-[0-9]{6}-2\\.tsv"));
    // Nine rows, one for each check of the ceph group.
    EXPECT_EQ(rows_of(host.read_work_file(reports[0])).size(), 9u);
  }
}

TEST_F(ReportFileHostTest, TwoRunsInOneSecondKeepTwoReports) {
  // Two short runs share their second most of the time; attempts whose runs
  // fell into different seconds prove nothing and are repeated.
  bool same_second = false;
  // Up to 20 attempts; the loop ends as soon as one attempt puts both runs in one second.
  for (int attempt = 0; attempt < 20 && !same_second; ++attempt) {
    FixtureHost host;
    host.file("/etc/os-release", "ID=debian\n");
    ASSERT_EQ(host.run({"samba"}).status, 0);
    ASSERT_EQ(host.run({"--check", "hugepages"}).status, 0);
    auto files = host.work_files();
    ASSERT_FALSE(files.empty());
    std::vector<std::string> ids;
    for (const auto& name : files) {
      EXPECT_THAT(name, MatchesRegex("audit-[0-9]{8}-[0-9]{6}(-2)?\\.tsv"));
      for (auto& id : rows_of(host.read_work_file(name))) ids.push_back(id);
    }
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("samba-version", "ctdb-rados-helper", "hugepages"));
    // The first 21 characters, "audit-YYYYMMDD-HHMMSS", name the second. A single file also counts
    // as one second, so the expectation below then fails, as it must if the second run overwrote
    // the first.
    same_second = files.size() == 1 || files[0].substr(0, 21) == files.back().substr(0, 21);
    if (same_second) {
      EXPECT_EQ(files.size(), 2u);
    }
  }
  EXPECT_TRUE(same_second) << "no two runs fell into one second";
}

TEST_F(ReportFileHostTest, ExplicitNameThatIsALinkIsFatalBeforeAnyCheck) {
  FixtureHost host;
  write_whole(victim_path(host), kVictim);
  ASSERT_EQ(::symlink("../victim", (host.work_dir() + "/r.tsv").c_str()), 0);
  host.tool("timedatectl", "echo called >&2");
  for (const auto& args : std::vector<std::vector<std::string>>{{"samba", "-o", "r.tsv"},
                                                                {"-c", "ntp-sync", "-f", "json", "-o", "r.tsv"}}) {
    RunResult r = host.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: refusing to write through the symbolic link " + host.work_dir() + "/r.tsv\n");
    // Nothing is printed when the name is refused up front.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_whole(victim_path(host)), kVictim);
}

// In a sticky world-writable directory the kernel refuses a planted link
// with EACCES rather than ELOOP; the message is the same.
TEST_F(ReportFileHostTest, PlantedLinkInAStickyDirectoryIsRefusedByName) {
  FixtureHost host;
  std::string shared = host.work_dir() + "/shared";
  // mkdir's mode is reduced by the umask, so chmod sets the sticky world-writable mode outright.
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink("../../victim-new", (shared + "/r.tsv").c_str()), 0);
  // Giving the link an owner (65534) other than the directory's owner and the running user is what
  // makes the kernel refuse to follow it inside a sticky world-writable directory.
  ASSERT_EQ(::lchown((shared + "/r.tsv").c_str(), 65534, 65534), 0);
  host.tool("timedatectl", "echo called >&2");
  RunResult r = host.run({"-c", "ntp-sync", "-o", "shared/r.tsv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: refusing to write through the symbolic link " + shared + "/r.tsv\n");
  EXPECT_EQ(r.out, "");
  struct stat st {};
  // victim-new must still not exist: an open with create through the link would have made it.
  EXPECT_NE(::lstat((host.work_dir() + "/../victim-new").c_str(), &st), 0) << "nothing created through the link";
}

TEST_F(ReportFileHostTest, ReportReplacedAfterTheHeaderIsFatal) {
  // The group's first probe swaps the report between the header and the rows.
  struct Case {
    const char* swap;
    std::string err;  // after the work directory
    std::string left;  // what r.tsv holds afterwards (read through a link)
    const char* what;
  };
  const std::vector<Case> cases = {
      {"ln -sf ../victim r.tsv", "r.tsv\n", kVictim, "a symbolic link"},
      {"echo planted > r.new; mv r.new r.tsv", ": the file was replaced after it was created\n", "planted\n",
       "another file"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"table", "json"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + format);
      FixtureHost host;
      write_whole(victim_path(host), kVictim);
      host.file("/etc/os-release", "ID=debian\n");
      host.tool("dpkg-query", std::string(c.swap) + "; exit 1");
      RunResult r = host.run({"samba", "-f", format, "-o", "r.tsv"});
      EXPECT_EQ(r.status, 1);
      std::string path = host.work_dir() + "/r.tsv";
      // For the link case the expected message is the same one given for a link named up front, so
      // c.err only shapes the replaced-file message.
      std::string expected = std::string(c.what) == std::string("a symbolic link")
                                 ? "Error: refusing to write through the symbolic link " + path + "\n"
                                 : "Error: refusing to write to " + path + c.err;
      EXPECT_EQ(r.err, expected);
      // The printed view still carries the rows; the refusal concerns only the report file.
      EXPECT_THAT(r.out, HasSubstr("samba-version"));
      // In the link case read_work_file follows r.tsv to the victim, so c.left is the victim's
      // content; in the other it is the planted file, left as the swap wrote it.
      EXPECT_EQ(host.read_work_file("r.tsv"), c.left);
      EXPECT_EQ(read_whole(victim_path(host)), kVictim);
    }
  }
}

TEST_F(ReportFileHostTest, FailedPrintStillStoresTheReport) {
  struct Case {
    const char* tail;
    const char* format;
    std::string err;
    const char* what;
  };
  // "| :" hands standard output to a shell no-op that exits at once, so writes get EPIPE;
  // ">/dev/full" makes every write fail with ENOSPC. Each case expects exit status 1.
  const std::vector<Case> cases = {
      {"| :", "table", "Error: Broken pipe (os error 32)\n", "reader gone"},
      {"| :", "json", "Error: Broken pipe (os error 32)\n", "reader gone, json"},
      {">/dev/full", "table", "Error: No space left on device (os error 28)\n", "full device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    host.file("/etc/os-release", "ID=debian\n");
    // Slow enough that the reader of "| :" has gone before anything is printed.
    host.tool("dpkg-query", "sleep 0.3; exit 1");
    RunResult r = host.run_with_stdout({"samba", "-f", c.format, "-o", "r.tsv"}, c.tail);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // The report file must be complete despite the failed print.
    std::string report = host.read_work_file("r.tsv");
    if (std::string(c.format) == "json") {
      EXPECT_THAT(report, HasSubstr("\"check_id\": \"ctdb-rados-helper\""));
      // A closing brace as the very last byte shows the JSON file was not cut short.
      EXPECT_EQ(report.back(), '}');
    } else {
      EXPECT_EQ(rows_of(report), (std::vector<std::string>{"samba-version", "ctdb-rados-helper"}));
    }
  }
}

TEST_F(ReportFileHostTest, UnusablePathEntriesArePassedOver) {
  struct Case {
    std::function<std::string(FixtureHost&)> entry;  // made in the work directory
    const char* what;
  };
  const std::vector<Case> cases = {
      {[](FixtureHost& h) {
         std::string loop = h.work_dir() + "/loop";
         // EXPECT rather than ASSERT because ASSERT_* only works in functions returning void and
         // this lambda returns a string. A link named loop pointing at "loop" resolves to itself,
         // so any lookup through it fails with ELOOP.
         EXPECT_EQ(::symlink("loop", loop.c_str()), 0);
         return loop;
       },
       "a symbolic link loop"},
      {[](FixtureHost& h) {
         write_whole(h.work_dir() + "/plain", "");
         return h.work_dir() + "/plain";
       },
       "a file, not a directory"},
      {[](FixtureHost& h) {
         // The non-executable timedatectl prints "no"; had the run used it, the check would not
         // PASS.
         write_whole(h.work_dir() + "/noexec/timedatectl", "#!/bin/sh\necho NTPSynchronized=no\n", 0644);
         return h.work_dir() + "/noexec";
       },
       "a tool without its execute bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    host.tool("timedatectl", "echo NTPSynchronized=yes");
    // The unusable entry comes first and the tool directory second, so the PASS row proves the run
    // went past the first entry instead of stopping there.
    host.env("PATH", c.entry(host) + ":" + host.tool_dir());
    RunResult r = host.run({"--check", "ntp-sync", "-o", "r.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline ties the match to the start of a row: id, status, message and an empty
    // last field.
    EXPECT_THAT(host.read_work_file("r.tsv"), HasSubstr("\nntp-sync\tPASS\tNTP synchronization is active\t\n"));
  }
}

}  // namespace
}  // namespace corvane::testing
