/*
 * Tests the rendering of the header, rows, table and JSON document, and the report file's path,
 * creation, truncation, appending and refusals. ResultStoreFiles works in a real scratch directory
 * whose file() yields absolute paths. ResultStoreOnFake, and the per-case FakePlatform with
 * ScopedPlatform, work on an in-memory host where links and replaced files can be planted. Each
 * clock reading on the fake advances: the tests expect a first reading of kJan2 and a second of
 * kJan2 + 1.
 */
#include "result_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "result_table.h"
#include "scratch_dir_test.h"

namespace corvane {
namespace {

// 2025-01-02T03:04:05Z, the fake clock's first reading.
constexpr std::int64_t kJan2 = 1735787045;

// kJan2 with zero nanoseconds, so no fraction appears; the version and revision are
// current_build's, so changing that function changes this line.
const std::string kHeader =
    "# Audit run @ 2025-01-02T03:04:05+00:00 | version: 2.1.1-modified (git:7f97590)\n";

// Arguments follow CheckResult's member order, so the braces below build it directly.
CheckResult result(std::string id, Status status, std::string output, std::string suggestion,
                   UtcTime ts, std::optional<std::string> host) {
  return CheckResult{std::move(id), status, std::move(output), std::move(suggestion), ts,
                     std::move(host)};
}

// Three results covering each status, a 22-character id, a multi-line output,
// a tab in a suggestion and a missing host name.
std::vector<CheckResult> sample_results() {
  // Only the second result has a fraction: 120000000 ns is written as ".120" under the 3/6/9-digit
  // rule, and the others are whole seconds.
  return {
      result("swap-off", Status::PASS, "Swap is completely disabled", "", {kJan2 + 1, 0}, "node1"),
      result("udev_write_cache_check", Status::FAIL, "rule missing\nsecond line",
             "Create\tthe rule", {kJan2 + 2, 120000000}, "node1"),
      result("ntp-sync", Status::WARN, "System clock is not synchronized",
             "Install and start `chrony` or `ntpd` to enable time sync", {kJan2 + 3, 0},
             std::nullopt),
  };
}

// The empty suggestion leaves a trailing tab, "Create\tthe rule" becomes "Create the rule", and
// the line feed inside the output stays raw.
const std::string kSampleRows =
    "swap-off\tPASS\tSwap is completely disabled\t\n"
    "udev_write_cache_check\tFAIL\trule missing\nsecond line\tCreate the rule\n"
    "ntp-sync\tWARN\tSystem clock is not synchronized\t"
    "Install and start `chrony` or `ntpd` to enable time sync\n";

// Two-space indentation, \n and \t escaped, a null origin_host for the third result, and no final
// line feed; the document timestamp is kJan2 itself.
const std::string kSampleJson =
    "{\n"
    "  \"timestamp\": \"2025-01-02T03:04:05Z\",\n"
    "  \"results\": [\n"
    "    {\n"
    "      \"check_id\": \"swap-off\",\n"
    "      \"status\": \"PASS\",\n"
    "      \"output\": \"Swap is completely disabled\",\n"
    "      \"suggestion\": \"\",\n"
    "      \"timestamp\": \"2025-01-02T03:04:06Z\",\n"
    "      \"origin_host\": \"node1\"\n"
    "    },\n"
    "    {\n"
    "      \"check_id\": \"udev_write_cache_check\",\n"
    "      \"status\": \"FAIL\",\n"
    "      \"output\": \"rule missing\\nsecond line\",\n"
    "      \"suggestion\": \"Create\\tthe rule\",\n"
    "      \"timestamp\": \"2025-01-02T03:04:07.120Z\",\n"
    "      \"origin_host\": \"node1\"\n"
    "    },\n"
    "    {\n"
    "      \"check_id\": \"ntp-sync\",\n"
    "      \"status\": \"WARN\",\n"
    "      \"output\": \"System clock is not synchronized\",\n"
    "      \"suggestion\": \"Install and start `chrony` or `ntpd` to enable time sync\",\n"
    "      \"timestamp\": \"2025-01-02T03:04:08Z\",\n"
    "      \"origin_host\": null\n"
    "    }\n"
    "  ]\n"
    "}";

// Binary mode keeps the bytes exact, with no line-ending translation.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode writes the text's bytes unchanged, for the same reason.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The first case pins the header the other file tests compare against.
TEST(ResultStoreHeader, RendersTimeWithNumericOffsetAndBuild) {
  EXPECT_EQ(render_header({kJan2, 0}, current_build()), kHeader);
  // The fraction follows the 3/6/9-digit rule before the offset.
  EXPECT_EQ(render_header({kJan2, 123456789}, BuildInfo{"9.9", "abc1234"}),
            "# Audit run @ 2025-01-02T03:04:05.123456789+00:00 | version: 9.9 (git:abc1234)\n");
}

// Each case carries a name that is streamed into the failure message, so a broken case identifies
// itself.
TEST(ResultStoreRow, TabSeparatedWithTabsInTextsReplaced) {
  struct Case {
    const char* name;
    CheckResult r;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // An empty suggestion leaves the row ending in tab + LF.
      {"empty suggestion", result("swap-off", Status::PASS, "ok", "", {}, "h"),
       "swap-off\tPASS\tok\t\n"},
      // Tabs in output and suggestion become single spaces.
      {"tabs replaced", result("hugepages", Status::FAIL, "a\tb\t\tc", "x\ty", {}, "h"),
       "hugepages\tFAIL\ta b  c\tx y\n"},
      // Line feeds stay, so the row spans several physical lines.
      {"multi-line output", result("cpu-tuning", Status::WARN, "one\ntwo\r\nthree", "s", {}, "h"),
       "cpu-tuning\tWARN\tone\ntwo\r\nthree\ts\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_row(c.r), c.expected) << c.name;
}

// Without colour the id is padded to 20 columns and the status to 6. The suggestion's tab is
// printed as it is because terminal escaping is off by default.
TEST(ResultStoreTable, PlainTextLayout) {
  const std::string expected =
      "swap-off             PASS   Swap is completely disabled\n"
      // The 22-character id overflows its column: one space, then the status.
      "udev_write_cache_check FAIL   rule missing\nsecond line\n"
      "      \u21b3 Suggestion: Create\tthe rule\n"
      "ntp-sync             WARN   System clock is not synchronized\n"
      "      \u21b3 Suggestion: Install and start `chrony` or `ntpd` to enable time sync\n"
      "\n"
      "===== AUDIT SUMMARY node1 =====\n"
      "Total checks run : 3\n"
      "PASS             : 1\n"
      "FAIL             : 1\n"
      "WARN             : 1\n"
      "================================\n"
      "\n";
  EXPECT_EQ(render_table(sample_results(), false), expected);
}

// With terminal set, controls in host-supplied texts are escaped (the lone carriage return becomes
// \x0d) while the colour sequences paint adds stay raw.
TEST(ResultStoreTable, OnATerminalHostTextIsEscapedOwnColoursStay) {
  std::vector<CheckResult> results = {
      result("swap-off", Status::FAIL, "\x1b]0;owned\x07on\rPASS", "run \x1b[2Jit", {}, "node1")};
  std::string shown = render_table(results, true, true);
  // "FAIL" padded to six characters sits inside the colour, and the reset is followed by one
  // space.
  EXPECT_NE(shown.find("swap-off             \x1b[31mFAIL  \x1b[0m \\x1b]0;owned\\x07on\\x0dPASS\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Suggestion: \x1b[2mrun \\x1b[2Jit\x1b[0m\n"), std::string::npos) << shown;
  // Not on a terminal: the exact bytes.
  EXPECT_NE(render_table(results, false, false).find("\x1b]0;owned\x07on\rPASS\n"), std::string::npos);
}

// The padding falls inside the colour, so the reset comes after "PASS  " and a single space
// separates it from the output.
TEST(ResultStoreTable, ColouredLayoutPadsInsideTheColour) {
  const std::string expected =
      "swap-off             \x1b[32mPASS  \x1b[0m Swap is completely disabled\n"
      "udev_write_cache_check \x1b[31mFAIL  \x1b[0m rule missing\nsecond line\n"
      "      \u21b3 Suggestion: \x1b[2mCreate\tthe rule\x1b[0m\n"
      "ntp-sync             \x1b[33mWARN  \x1b[0m System clock is not synchronized\n"
      "      \u21b3 Suggestion: \x1b[2mInstall and start `chrony` or `ntpd` to enable time "
      "sync\x1b[0m\n"
      "\n"
      "===== AUDIT SUMMARY node1 =====\n"
      "Total checks run : 3\n"
      "PASS             : \x1b[32m1\x1b[0m\n"
      "FAIL             : \x1b[31m1\x1b[0m\n"
      "WARN             : \x1b[33m1\x1b[0m\n"
      "================================\n"
      "\n";
  EXPECT_EQ(render_table(sample_results(), true), expected);
}

// Zero counts are still printed in colour, and only the first result's host counts, so
// "later-host" never appears.
TEST(ResultStoreTable, AllPassWithoutHostNameStillShowsZeroCounts) {
  const std::vector<CheckResult> results = {
      result("samba-version", Status::PASS, "all cvn", "", {kJan2, 0}, std::nullopt),
      result("ctdb-rados-helper", Status::PASS, "not configured", "", {kJan2, 0}, "later-host"),
  };
  // The heading takes the first result's host: absent, so two spaces.
  const std::string expected =
      "samba-version        \x1b[32mPASS  \x1b[0m all cvn\n"
      "ctdb-rados-helper    \x1b[32mPASS  \x1b[0m not configured\n"
      "\n"
      "===== AUDIT SUMMARY  =====\n"
      "Total checks run : 2\n"
      "PASS             : \x1b[32m2\x1b[0m\n"
      "FAIL             : \x1b[31m0\x1b[0m\n"
      "WARN             : \x1b[33m0\x1b[0m\n"
      "================================\n"
      "\n";
  EXPECT_EQ(render_table(results, true), expected);
}

TEST(ResultStoreJson, ExactDocument) {
  // The document timestamp kJan2 differs from the results' own kJan2 + 1 to kJan2 + 3.
  auto doc = render_json(AuditReport{{kJan2, 0}, sample_results()});
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(*doc, kSampleJson);
}

TEST(ResultStoreJson, EmptyResultsOnTheResultsLine) {
  // An empty results array stays on its key's line as "[]"; 123456000 ns prints six fraction
  // digits.
  auto doc = render_json(AuditReport{{kJan2, 123456000}, {}});
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(*doc,
            "{\n"
            "  \"timestamp\": \"2025-01-02T03:04:05.123456Z\",\n"
            "  \"results\": []\n"
            "}");
}

// Each text is placed in output, and the check looks for the whole line, including its indentation
// and trailing comma, since suggestion follows it.
TEST(ResultStoreJson, EscapesStrings) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"quotation mark", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash", "C:\\dir", "\"C:\\\\dir\""},
      // The slash is not escaped.
      {"slash", "/etc/fstab", "\"/etc/fstab\""},
      // The five short escapes.
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      // Other controls as \u00 and lower-case hex.
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"SOH and US", "\x01\x1f", "\"\\u0001\\u001f\""},
      {"vertical tab", "\v", "\"\\u000b\""},
      {"escape", "\x1b[0m", "\"\\u001b[0m\""},
      // DEL is not below U+0020 and stays.
      {"DEL", "\x7f", "\"\x7f\""},
      // Non-ASCII text is written as UTF-8, including U+2028.
      {"non-ASCII", "caf\xC3\xA9 \u2013 \u21b3 \u2028", "\"caf\xC3\xA9 \u2013 \u21b3 \u2028\""},
  };
  for (const auto& c : cases) {
    // One result per case, with an ASCII id, suggestion and host, so only the output can affect
    // the line.
    auto doc = render_json(
        AuditReport{{kJan2, 0}, {result("x", Status::PASS, c.text, "", {kJan2, 0}, "h")}});
    ASSERT_TRUE(doc.ok()) << c.name;
    const std::string line = "      \"output\": " + c.json + ",\n";
    EXPECT_NE(doc->find(line), std::string::npos) << c.name << "\n" << *doc;
  }
}

// 0xFF is never a valid UTF-8 lead byte, so render_json returns an Error and writes nothing.
TEST(ResultStoreJson, InvalidUtf8IsAnErrorNotACrash) {
  auto doc = render_json(
      AuditReport{{kJan2, 0}, {result("x", Status::PASS, "bad \xFF byte", "", {kJan2, 0}, "h")}});
  EXPECT_FALSE(doc.ok());
}

// A fresh FakePlatform per case gives each its own working directory.
TEST(ResultStorePath, JoinsRelativeNamesOntoTheWorkingDirectory) {
  struct Case {
    const char* name;
    std::string cwd;
    std::string file_name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain name", "/work", "audit-20250102-030405.tsv", "/work/audit-20250102-030405.tsv"},
      {"relative subdirectory", "/work", "out/r.tsv", "/work/out/r.tsv"},
      // Joined as given, not normalised.
      {"dot-dot kept", "/work", "../r.tsv", "/work/../r.tsv"},
      // No doubled slash at the root or after a trailing slash.
      {"root directory", "/", "r.tsv", "/r.tsv"},
      {"trailing slash", "/work/", "r.tsv", "/work/r.tsv"},
      // An absolute name replaces the directory.
      {"absolute name", "/work", "/var/tmp/r.tsv", "/var/tmp/r.tsv"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.cwd = c.cwd;
    ResultStore store(c.file_name, current_build());
    // The path is fixed when the store is built; the check that follows expects no reads or stats
    // on the fake.
    EXPECT_EQ(store.path(), c.expected) << c.name;
    // Building the store touches nothing.
    EXPECT_TRUE(fake.files_read.empty() && fake.stats.empty()) << c.name;
  }
}

// A store whose working directory is a fresh scratch directory.
class ResultStoreFiles : public ScratchDirTest {};

// A relative name resolves against the scratch directory, the same absolute path that file()
// gives.
TEST_F(ResultStoreFiles, HeaderCreatesTheFile) {
  ResultStore store("report.tsv", current_build());
  ASSERT_EQ(store.path(), file("report.tsv"));
  ASSERT_TRUE(store.write_header().ok());
  EXPECT_EQ(read_text(file("report.tsv")), kHeader);
}

// An explicit name is replaced, so nothing of the stale content survives.
TEST_F(ResultStoreFiles, HeaderTruncatesAnOldReport) {
  write_text(file("report.tsv"), "# Audit run @ old\nswap-off\tPASS\tstale\t\nmore stale text\n");
  ResultStore store("report.tsv", current_build());
  ASSERT_TRUE(store.write_header().ok());
  EXPECT_EQ(read_text(file("report.tsv")), kHeader);
}

// 0666 with umask 027 gives 0640 (group write and all bits for others cleared). The old umask is
// restored before any assertion can end the test early.
TEST_F(ResultStoreFiles, NewReportGetsMode0666LessUmask) {
  mode_t old = ::umask(027);
  ResultStore store("report.tsv", current_build());
  auto written = store.write_header();
  ::umask(old);
  ASSERT_TRUE(written.ok());
  struct stat st {};
  ASSERT_EQ(::stat(file("report.tsv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The missing directory is not created, and the error text comes from the OS for errno 2.
TEST_F(ResultStoreFiles, HeaderInAMissingDirectoryFailsWithTheOsError) {
  ResultStore store("missing/report.tsv", current_build());
  auto written = store.write_header();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(file("missing")));
}

// Both calls append after the header; the second shows that a later call still reaches the same
// file.
TEST_F(ResultStoreFiles, TablePersistAppendsRowsAfterTheHeader) {
  ResultStore store("report.tsv", current_build());
  ASSERT_TRUE(store.write_header().ok());
  ASSERT_TRUE(store.persist_results(sample_results(), "table").ok());
  EXPECT_EQ(read_text(file("report.tsv")), kHeader + kSampleRows);
  // No handle is kept: a second call appends again. "JSON" is not "json".
  ASSERT_TRUE(store.persist_results({sample_results()[0]}, "JSON").ok());
  EXPECT_EQ(read_text(file("report.tsv")),
            kHeader + kSampleRows + "swap-off\tPASS\tSwap is completely disabled\t\n");
}

// file() is absolute, so it is used as given; the persisted document was built at the second clock
// reading.
TEST_F(ResultStoreFiles, JsonPersistAppendsTheDocumentWithoutFinalLineFeed) {
  // An absolute name is used as is.
  ResultStore store(file("report.json.tsv"), current_build());
  ASSERT_TRUE(store.write_header().ok());  // clock reading 1
  ASSERT_TRUE(store.persist_results(sample_results(), "json").ok());  // reading 2
  auto doc = render_json(AuditReport{{kJan2 + 1, 0}, sample_results()});
  ASSERT_TRUE(doc.ok());
  const std::string content = read_text(file("report.json.tsv"));
  EXPECT_EQ(content, kHeader + *doc);
  // The last byte is the closing brace, because persist_results adds no line feed.
  EXPECT_EQ(content.back(), '}');
}

// Each format gets its own store and file; the report is removed between the header and the
// append.
TEST_F(ResultStoreFiles, PersistAfterTheReportWasRemovedIsAnError) {
  // A report that silently lost its rows would read as a clean run, so the
  // table form reports the failure like the JSON form does.
  for (const char* format : {"table", "json"}) {
    ResultStore store("report.tsv", current_build());
    ASSERT_TRUE(store.write_header().ok()) << format;
    std::filesystem::remove(file("report.tsv"));
    auto persisted = store.persist_results(sample_results(), format);
    ASSERT_FALSE(persisted.ok()) << format;
    EXPECT_EQ(persisted.error().message, "No such file or directory (os error 2)") << format;
    // Appending never creates the file.
    EXPECT_FALSE(std::filesystem::exists(file("report.tsv"))) << format;
  }
}

// No header is written, so to_json takes the first clock reading and the output matches
// kSampleJson plus one line feed.
TEST_F(ResultStoreFiles, PrintJsonShowsOnlyTheDocumentAndOneLineFeed) {
  ResultStore store("report.tsv", current_build());
  ::testing::internal::CaptureStdout();
  auto printed = print_results(store, sample_results(), "json");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(out, kSampleJson + "\n");
}

// With CLICOLOR_FORCE set the expected output is the coloured table. Because captured stdout is
// not a terminal, the expected output is the unescaped one.
TEST_F(ResultStoreFiles, PrintOtherFormatsShowsTheTable) {
  ResultStore store("report.tsv", current_build());
  fake_.set_env("CLICOLOR_FORCE", "1");
  ::testing::internal::CaptureStdout();
  auto printed = print_results(store, sample_results(), "JSON");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(out, render_table(sample_results(), true));
}

// The same store on the in-memory host: names, refusals and replaced files.
class ResultStoreOnFake : public ::testing::Test {
 protected:
  // Names in these tests resolve under /work, so that directory must exist on the fake host.
  void SetUp() override { fake_.add_dir("/work"); }
  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
};

// report_name without a name reads the fake clock's first reading, which is the same instant as
// default_report_name's argument.
TEST_F(ResultStoreOnFake, DefaultNameIsTheOneFromTheClock) {
  EXPECT_EQ(default_report_name({kJan2, 0}), "audit-20250102-030405.tsv");
  ReportName given = report_name(std::string("r.tsv"));
  EXPECT_EQ(given.file_name, "r.tsv");
  EXPECT_FALSE(given.is_default);
  ReportName fallback = report_name(std::nullopt);
  EXPECT_EQ(fallback.file_name, "audit-20250102-030405.tsv");
  EXPECT_TRUE(fallback.is_default);
}

// The first store takes the unnumbered name. "-2" is already taken by a link, so the second store
// gets "-3", and /etc/passwd stays unchanged because the link is never written through.
TEST_F(ResultStoreOnFake, DefaultNameNeverReusesAnExistingFile) {
  // Two runs in the same second, and a name taken by a planted link.
  fake_.add_file("/etc/passwd", "root:x:0:0\n");
  fake_.add_symlink("/work/audit-20250102-030405-2.tsv", "/etc/passwd");
  const ReportName name{"audit-20250102-030405.tsv", true};
  ResultStore first(name, current_build());
  ASSERT_TRUE(first.write_header().ok());
  ResultStore second(name, current_build());
  ASSERT_TRUE(second.write_header().ok());
  EXPECT_EQ(first.path(), "/work/audit-20250102-030405.tsv");
  EXPECT_EQ(second.path(), "/work/audit-20250102-030405-3.tsv");
  // Each store appends only to the file its own header created.
  ASSERT_TRUE(first.persist_results({sample_results()[0]}, "table").ok());
  ASSERT_TRUE(second.persist_results({sample_results()[2]}, "table").ok());
  EXPECT_EQ(fake_.content(first.path()), kHeader + "swap-off\tPASS\tSwap is completely disabled\t\n");
  EXPECT_THAT(fake_.content(second.path()), ::testing::HasSubstr("\nntp-sync\tWARN\t"));
  EXPECT_EQ(fake_.content("/etc/passwd"), "root:x:0:0\n");
}

// An existing regular file is truncated to the header, while a symbolic link at the name is
// refused and its target is left untouched.
TEST_F(ResultStoreOnFake, ExplicitNameIsTruncatedButNeverThroughALink) {
  fake_.add_file("/work/r.tsv", "stale\n");
  ResultStore store("r.tsv", current_build());
  ASSERT_TRUE(store.write_header().ok());
  EXPECT_EQ(fake_.content("/work/r.tsv"), kHeader);

  fake_.add_file("/etc/passwd", "root:x:0:0\n");
  fake_.add_symlink("/work/l.tsv", "/etc/passwd");
  ResultStore linked("l.tsv", current_build());
  auto header = linked.write_header();
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error().message, "refusing to write through the symbolic link /work/l.tsv");
  EXPECT_EQ(fake_.content("/etc/passwd"), "root:x:0:0\n");
}

// After the header, the name is taken over by a link or by a new regular file. Both formats must
// refuse to write, each with its own message, and must write no row anywhere.
TEST_F(ResultStoreOnFake, RowsGoOnlyToTheFileTheHeaderCreated) {
  struct Case {
    const char* format;
    std::function<void(FakePlatform&)> swap;
    std::string error;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"table", [](FakePlatform& f) { f.add_symlink("/work/r.tsv", "/etc/passwd"); },
       "refusing to write through the symbolic link /work/r.tsv", "link, table"},
      {"json", [](FakePlatform& f) { f.add_symlink("/work/r.tsv", "/etc/passwd"); },
       "refusing to write through the symbolic link /work/r.tsv", "link, json"},
      {"table", [](FakePlatform& f) { f.add_file("/work/r.tsv", "planted\n"); },
       "refusing to write to /work/r.tsv: the file was replaced after it was created", "new file, table"},
      {"json", [](FakePlatform& f) { f.add_file("/work/r.tsv", "planted\n"); },
       "refusing to write to /work/r.tsv: the file was replaced after it was created", "new file, json"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_dir("/work");
    fake.add_file("/etc/passwd", "root:x:0:0\n");
    ResultStore store("r.tsv", current_build());
    ASSERT_TRUE(store.write_header().ok()) << c.what;
    // The swap happens between write_header and persist_results, so the recorded path no longer
    // names the created file.
    c.swap(fake);
    auto persisted = store.persist_results(sample_results(), c.format);
    ASSERT_FALSE(persisted.ok()) << c.what;
    EXPECT_EQ(persisted.error().message, c.error) << c.what;
    EXPECT_EQ(fake.content("/etc/passwd"), "root:x:0:0\n") << c.what;
    // "swap-off" starts the first row, so its absence shows no row reached the planted file.
    EXPECT_EQ(fake.content("/work/r.tsv").find("swap-off"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace corvane
