// Whole-binary runs of the driver: modes, listings, exit statuses, report
// files, on fixture hosts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Every test runs the whole binary against a FixtureHost; SetUp skips the test when
// FixtureHost::supported() is false.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

// Splits on '\n' and keeps empty middle lines, but a trailing newline adds no empty element. For
// example, "a\n\nb" gives {"a","","b"} and "a\n" gives {"a"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// Takes the text before the first tab of each line. Lines without a tab, such as the header, are
// skipped, so "ntp-sync\tPASS\t...\n" yields "ntp-sync".
std::vector<std::string> row_ids(const std::string& report) {
  std::vector<std::string> ids;
  for (const auto& line : lines_of(report)) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) ids.push_back(line.substr(0, tab));
  }
  return ids;
}

// The fractional seconds are optional but must be 3, 6 or 9 digits, and the offset must be +00:00.
const std::string kHeaderPattern =
    R"(# Audit run @ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00 \| version: 2\.1\.1-modified \(git:7f97590\))";

// Each case gets a fresh host and must leave the work directory empty, whether it stops with 0, 2
// or 101.
TEST_F(DriverTest, StopsAndStatusesWithoutWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has;
    std::string err;
    const char* what;
  };
  std::vector<Case> cases = {
      {{}, 101, "", "audit group is required\n", "no arguments"},
      {{"-l"}, 101, "", "audit group is required\n", "listing one group without a group"},
      {{"-i"}, 101, "", "audit group is required\n", "info alone"},
      {{"--version"}, 0, "corvane-audit 2.2.0\n", "", "version"},
      {{"-h"}, 0, "Usage: corvane-audit [OPTIONS] [CHECK_GROUP]\n", "", "help"},
      {{"--check", "ntp-sync", "--check", "swap-off"}, 2, "",
       "error: the argument '--check <CHECK>' cannot be used multiple times\n\nFor more information, try '--help'.\n",
       "repeated option"},
      {{"-P", "65536", "-H", "h"}, 2, "",
       "error: invalid value '65536' for '--port <PORT>'\n\nFor more information, try '--help'.\n", "bad port"},
      {{"ceph", "extra"}, 2, "", "error: unexpected argument 'extra' found\n\nFor more information, try '--help'.\n",
       "extra word"},
      {{"-o"}, 2, "",
       "error: a value is required for '--output <FILE>' but none was supplied\n\nFor more information, try '--help'.\n",
       "missing value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // An empty out_has means stdout must be exactly empty, not merely free of some text.
    if (c.out_has.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(host.work_files(), IsEmpty());
  }
}

TEST_F(DriverTest, Listings) {
  FixtureHost host;
  // -a prints every group with its checks in a fixed order; the exact text is the reference for
  // the overriding runs below.
  RunResult all = host.run({"-a"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "Audit group: ceph\n  ceph-tuned-adm\n  udev_write_cache_check\n  write_cache_check\n  cpu-tuning\n"
            "  disk-io-scheduler\n  swap-off\n  hba-firmware\n  samba-version\n  ctdb-rados-helper\n"
            "Audit group: proxmox-ceph\n  udev_write_cache_check\n  write_cache_check\n  cpu-tuning\n"
            "  disk-io-scheduler\n  swap-off\n  hba-firmware\n  samba-version\n"
            "Audit group: samba\n  samba-version\n  ctdb-rados-helper\n");

  // The full listing wins over a check and a group.
  EXPECT_EQ(host.run({"-a", "--check", "hugepages", "ceph"}).out, all.out);

  RunResult samba = host.run({"--check-group", "samba", "--list-group-checks"});
  EXPECT_EQ(samba.status, 0);
  EXPECT_EQ(samba.out, "Audit group: samba\n  samba-version\n  ctdb-rados-helper\n");

  // -i adds " - description" after each check name in the listing.
  RunResult info = host.run({"-g", "samba", "-l", "-i"});
  EXPECT_EQ(info.out,
            "Audit group: samba\n"
            "  samba-version - Verifies all installed Samba packages are the Corvane build (cvn in version)\n"
            "  ctdb-rados-helper - Verifies the CTDB Ceph RADOS mutex helper is present and executable when "
            "configured\n");

  // The positional group wins over --check-group.
  EXPECT_EQ(host.run({"proxmox-ceph", "-g", "samba", "-l"}).out.substr(0, 26), "Audit group: proxmox-ceph\n");
  // All the listing runs share one host, so this shows none of them wrote a report.
  EXPECT_THAT(host.work_files(), IsEmpty());
}

TEST_F(DriverTest, SingleCheckWithInfoRunsTheCheckButWritesNoReport) {
  FixtureHost host;
  // The fake timedatectl logs each call beside itself and reports a synchronised clock.
  host.tool("timedatectl", "echo called >> \"$0.log\"\necho NTPSynchronized=yes");
  RunResult r = host.run({"--check", "ntp-sync", "--info", "-l"});
  EXPECT_EQ(r.status, 0);
  // The output is the single info line without a group header, and no report file appears in the
  // work directory.
  EXPECT_EQ(r.out, "  ntp-sync - Ensures system clock is synchronized via NTP/Chrony\n");
  EXPECT_THAT(host.work_files(), IsEmpty());
}

TEST_F(DriverTest, NtpSyncAgainstFakeTimedatectl) {
  struct Case {
    const char* script;  // body of the fake timedatectl, or nullptr for none
    std::string row;
    const char* what;
  };
  // A missing tool, a failing tool and an unsynchronised clock all give the same WARN row; only a
  // yes answer passes.
  std::vector<Case> cases = {
      {"echo NTPSynchronized=yes", "ntp-sync\tPASS\tNTP synchronization is active\t\n", "synchronised"},
      {"echo NTPSynchronized=no", "ntp-sync\tWARN\tSystem clock is not synchronized\tInstall and start `chrony` or `ntpd` to enable time sync\n",
       "not synchronised"},
      {"echo 'System has not been booted with systemd' >&2; exit 1",
       "ntp-sync\tWARN\tSystem clock is not synchronized\tInstall and start `chrony` or `ntpd` to enable time sync\n",
       "no system manager"},
      {nullptr, "ntp-sync\tWARN\tSystem clock is not synchronized\tInstall and start `chrony` or `ntpd` to enable time sync\n",
       "not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    if (c.script != nullptr) host.tool("timedatectl", c.script);
    // The group argument "ceph" is given together with --check, yet the summary counts one check.
    RunResult r = host.run({"--check", "ntp-sync", "ceph", "-o", "ntp.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report = host.read_work_file("ntp.tsv");
    auto lines = lines_of(report);
    ASSERT_EQ(lines.size(), 2u) << report;
    EXPECT_THAT(lines[0], MatchesRegex(kHeaderPattern));
    // Rows are id, status, output and suggestion, separated by tabs; an empty suggestion still
    // leaves the last tab before the newline.
    EXPECT_EQ(report.substr(report.find('\n') + 1), c.row);
    EXPECT_THAT(r.out, HasSubstr("Total checks run : 1\n"));
  }
}

TEST_F(DriverTest, GroupAuditWritesHeaderAndOneRowPerCheck) {
  FixtureHost host;
  RunResult r = host.run({"ceph"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto files = host.work_files();
  ASSERT_EQ(files.size(), 1u);
  // Without -o the report is named from the run's date and time as audit-YYYYMMDD-HHMMSS.tsv.
  EXPECT_THAT(files[0], MatchesRegex("audit-[0-9]{8}-[0-9]{6}\\.tsv"));
  std::string report = host.read_work_file(files[0]);
  EXPECT_THAT(lines_of(report)[0], MatchesRegex(kHeaderPattern));
  EXPECT_EQ(row_ids(report),
            (std::vector<std::string>{"ceph-tuned-adm", "udev_write_cache_check", "write_cache_check", "cpu-tuning",
                                      "disk-io-scheduler", "swap-off", "hba-firmware", "samba-version",
                                      "ctdb-rados-helper"}));
  EXPECT_THAT(r.out, HasSubstr("\n===== AUDIT SUMMARY "));
  EXPECT_THAT(r.out, HasSubstr("Total checks run : 9\n"));
  EXPECT_THAT(r.out, HasSubstr("================================\n\n"));
  // The fixture's stdout is a pipe, so the summary must carry no escape byte.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour on a pipe";

  // The expected counts match the length of each group's listing in the Listings test.
  for (auto [group, count] : {std::pair{"proxmox-ceph", 7u}, std::pair{"samba", 2u}}) {
    RunResult g = host.run({"-g", group, "-o", std::string(group) + ".tsv"});
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(row_ids(host.read_work_file(std::string(group) + ".tsv")).size(), count);
  }
}

TEST_F(DriverTest, JsonFormat) {
  FixtureHost host;
  host.tool("timedatectl", "echo NTPSynchronized=yes");
  RunResult r = host.run({"-c", "ntp-sync", "-f", "json", "-o", "r.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc_pattern =
      R"(\{
  "timestamp": "[0-9T:.-]+Z",
  "results": \[
    \{
      "check_id": "ntp-sync",
      "status": "PASS",
      "output": "NTP synchronization is active",
      "suggestion": "",
      "timestamp": "[0-9T:.-]+Z",
      "origin_host": ".+"
    \}
  \]
\})";
  // The JSON document ends with a newline on stdout, but in the file it follows the header line
  // and must match to the very end with nothing after it.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(doc_pattern + "\n"))) << r.out;
  std::string file = host.read_work_file("r.json");
  auto nl = file.find('\n');
  EXPECT_THAT(file.substr(0, nl), MatchesRegex(kHeaderPattern));
  EXPECT_TRUE(std::regex_match(file.substr(nl + 1), std::regex(doc_pattern))) << file;

  // Only the exact text "json" selects JSON.
  RunResult upper = host.run({"-c", "ntp-sync", "-f", "JSON", "-o", "u.tsv"});
  // An unrecognised format falls back to the table summary and a tab-separated report.
  EXPECT_THAT(upper.out, HasSubstr("Total checks run : 1\n"));
  EXPECT_THAT(host.read_work_file("u.tsv"), HasSubstr("\nntp-sync\tPASS\t"));
}

TEST_F(DriverTest, ColourFromEnvironment) {
  FixtureHost host;
  host.tool("timedatectl", "echo NTPSynchronized=no");
  // Forcing colour puts ANSI codes on stdout even though it is a pipe: yellow WARN, dim
  // suggestion, green PASS count.
  host.env("CLICOLOR_FORCE", "1");
  RunResult r = host.run({"-c", "ntp-sync", "-o", "c.tsv"});
  EXPECT_THAT(r.out, HasSubstr("ntp-sync             \x1b[33mWARN  \x1b[0m System clock is not synchronized\n"));
  EXPECT_THAT(r.out, HasSubstr("      \u21b3 Suggestion: \x1b[2mInstall and start"));
  EXPECT_THAT(r.out, HasSubstr("PASS             : \x1b[32m0\x1b[0m\n"));
  EXPECT_EQ(host.read_work_file("c.tsv").find('\x1b'), std::string::npos) << "files never hold escapes";

  // A fresh host where colour forcing is turned off.
  FixtureHost forced_off;
  forced_off.env("CLICOLOR_FORCE", "0");
  forced_off.env("NO_COLOR", "");
  EXPECT_EQ(forced_off.run({"-c", "ntp-sync", "-o", "c.tsv"}).out.find('\x1b'), std::string::npos);
}

TEST_F(DriverTest, UnwritableReportPathIsFatalBeforeAnyCheck) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"ceph", "-o", "missing/dir/r.tsv"}, "Error: No such file or directory (os error 2)\n"},
      {{"samba", "-o", "."}, "Error: Is a directory (os error 21)\n"},
      {{"-c", "ntp-sync", "-o", "missing/r.tsv"}, "Error: No such file or directory (os error 2)\n"},
      {{"-c", "ntp-sync", "-f", "json", "-o", "/proc/version/r.json"}, "Error: Not a directory (os error 20)\n"},
  };
  for (const auto& c : cases) {
    // Every case has a third argument, which serves as the trace label.
    SCOPED_TRACE(c.args[2]);
    FixtureHost host;
    // The fake tool reports success if started, so an empty stdout and an exact r.err show the run
    // stopped at the report path before any check printed.
    host.tool("timedatectl", "echo called > /proc/self/fd/2; echo NTPSynchronized=yes");
    RunResult r = host.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(host.work_files(), IsEmpty());
  }
}

// Both formats write to r.tsv, so the same fake deletion applies to each.
TEST_F(DriverTest, ReportRemovedBeforeTheRowsIsFatalAfterPrinting) {
  // A probe of the group's first check deletes the report between the header and the rows.
  for (const char* format : {"table", "json"}) {
    SCOPED_TRACE(format);
    FixtureHost host;
    // The Debian os-release makes the samba group's first check call dpkg-query, which deletes the
    // report and then fails.
    host.file("/etc/os-release", "ID=debian\n");
    host.tool("dpkg-query", "rm -f \"$PWD/r.tsv\"; exit 1");
    RunResult r = host.run({"samba", "-f", format, "-o", "r.tsv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: No such file or directory (os error 2)\n");
    EXPECT_THAT(r.out, HasSubstr("samba-version"));
    // The check line is already on stdout when the missing report stops the run, and the work
    // directory ends empty.
    EXPECT_THAT(host.work_files(), IsEmpty());
  }
}

}  // namespace
}  // namespace corvane::testing
