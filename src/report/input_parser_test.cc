/*
 * Tests the input parser through parse_input, describe, file_stem and is_default_report_name. The
 * cases are table-driven: each row holds a text, the file name as given, an optional --host, and
 * either a compact summary of the runs or the exact message describe builds. SCOPED_TRACE names
 * the row, so a failure points at its case. The builders kHeader and doc make a header line and a
 * one-result audit document. With them the form (printed, report file, combined, table, error
 * record) and the host's source (origin_host, file stem, --host) can be varied separately.
 */
#include "report/input_parser.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

// Header shared by the report-file cases; its time has a .123 fraction, so tests can tell it apart
// from the document's own .500 timestamp.
const std::string kHeader = "# Audit run @ 2025-01-31T09:15:02.123+00:00 | version: 2.1.1-modified (git:7f97590)\n";

// The host is spliced in as raw JSON, so callers pass a quoted string or null; the byte offsets
// expected in BadInputs depend on this exact layout, newlines and indentation included.
std::string doc(const std::string& host_json, const std::string& stamp = "2025-01-31T09:15:02.500Z") {
  return "{\n  \"timestamp\": \"" + stamp +
         "\",\n  \"results\": [\n    {\n      \"check_id\": \"swap-off\",\n      \"status\": \"PASS\",\n"
         "      \"output\": \"Swap is off\",\n      \"suggestion\": \"\",\n"
         "      \"timestamp\": \"2025-01-31T09:15:02.120Z\",\n      \"origin_host\": " +
         host_json + "\n    }\n  ]\n}";
}

// host: results (check_id:STATUS, space-separated), for comparing runs compactly.
std::string summary_of(const std::vector<HostRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    // Runs are joined by " | "; each is host and colon, then the error stage and reason if any,
    // then check_id=STATUS pairs, so a run without rows ends at the colon ("empty:").
    if (!out.empty()) out += " | ";
    out += r.host + ":";
    if (r.error) out += " error " + r.error->stage + " " + r.error->reason;
    for (const auto& c : r.results) out += " " + c.check_id + "=" + std::string(status_text(c.status));
  }
  return out;
}

// Hosts are named four ways: origin_host in the document wins; with null, the file stem is used,
// unless the stem is a default report name, which needs --host; an error record names its own
// host.
TEST(InputParser, FormsToldApartByContent) {
  struct Case {
    std::string text, file;
    std::optional<std::string> host;
    std::string runs;
    const char* what;
  } cases[] = {
      {doc("\"node1\""), "x/any.json", std::nullopt, "node1: swap-off=PASS", "a printed JSON document"},
      {kHeader + doc("\"node1\""), "r.tsv", std::nullopt, "node1: swap-off=PASS", "a -f json report file"},
      {doc("\"node1\"") + "\n\n\n" + doc("\"node2\"") + "\n", "remote.tsv", std::nullopt,
       "node1: swap-off=PASS | node2: swap-off=PASS", "combined remote output"},
      {doc("null"), "/d/node7.json", std::nullopt, "node7: swap-off=PASS", "no origin_host: the file stem"},
      {doc("null"), "audit-20250131-091502.tsv", std::string("n9"), "n9: swap-off=PASS",
       "no origin_host, default name: --host"},
      {kHeader + "swap-off\tPASS\tSwap is off\t\nhba-firmware\tFAIL\tController /c1\nfirmware 15\tUpgrade\n",
       "/r/stor2.tsv", std::nullopt, "stor2: swap-off=PASS hba-firmware=FAIL", "table form"},
      {kHeader + "ntp-sync\tWARN\tx\t\n", "audit-20250131-091502.tsv", std::string("n3"), "n3: ntp-sync=WARN",
       "table form with a default name and --host"},
      {kHeader, "empty.tsv", std::nullopt, "empty:", "header only: a run without rows"},
      {R"({"host": "node4", "error": "ssh: connect to host node4 port 22: No route to host", "stage": "unreachable"})",
       "node4.error.json", std::nullopt, "node4: error unreachable ssh: connect to host node4 port 22: No route to host",
       "node error record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases with nullopt make the parser find the host from the content or the file name.
    auto got = parse_input(c.text, c.file, c.host);
    // On failure the case stops and prints describe's message rather than a bare false.
    ASSERT_TRUE(got.ok()) << describe(c.file, got.error());
    EXPECT_EQ(summary_of(*got), c.runs);
  }
}

// A table field may span lines: a field runs up to the tab that ends it, and a row ends at the
// line feed just before the next row begins.
TEST(InputParser, TableRowsEndAtTheLastLineFeedBeforeTheNextRow) {
  // The first row's output and suggestion each span two lines; the second has PASS inside its
  // output, which must not start a row; the third has a line feed just before its last tab, which
  // stays in the output.
  std::string text = kHeader +
                     "write_cache_check\tFAIL\tFound 1 device(s):\n0:0:0:0 \xe2\x86\x92 write back\tChange it\n"
                     "for the listed devices\n"
                     "disk-io-scheduler\tWARN\tsdb uses mq-deadline PASS\t\n"
                     "samba-version\tPASS\tmulti\nline\n\t\n";
  auto got = parse_input(text, "n.tsv", std::nullopt);
  ASSERT_TRUE(got.ok()) << describe("n.tsv", got.error());
  const auto& rs = got->front().results;
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].output, "Found 1 device(s):\n0:0:0:0 \xe2\x86\x92 write back");
  // The line feed before "disk-io-scheduler" ends the row and is not part of the suggestion.
  EXPECT_EQ(rs[0].suggestion, "Change it\nfor the listed devices");
  EXPECT_EQ(rs[1].output, "sdb uses mq-deadline PASS");
  EXPECT_EQ(rs[1].suggestion, "");
  EXPECT_EQ(rs[2].output, "multi\nline\n");
  EXPECT_EQ(rs[2].suggestion, "");
  EXPECT_EQ(got->front().source.version, "2.1.1-modified (git:7f97590)");
  // The header's .123 fraction is kept as 123000000 nanoseconds.
  EXPECT_EQ(got->front().source.time, (UtcTime{1738314902, 123000000}));
}

// A printed document has no header, so its time is the document's top-level timestamp (.500 gives
// 500000000 ns) and it has no version; given a header, the header's time and version are used.
TEST(InputParser, RunTimeAndVersion) {
  auto printed = parse_input(doc("\"a\""), "a.json", std::nullopt);
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(printed->front().source.time, (UtcTime{1738314902, 500000000}));
  EXPECT_FALSE(printed->front().source.version);
  auto filed = parse_input(kHeader + doc("\"a\""), "a.tsv", std::nullopt);
  ASSERT_TRUE(filed.ok());
  EXPECT_EQ(filed->front().source.time, (UtcTime{1738314902, 123000000})) << "the header's time is kept";
  EXPECT_EQ(filed->front().source.version, "2.1.1-modified (git:7f97590)");
}

// Each expected string is describe's full output, pinning the file prefix, the 1-based line, the
// 0-based byte and the wording; errors with no position leave out "line L (byte B)", and standard
// input is shown as "<stdin>".
TEST(InputParser, BadInputs) {
  struct Case {
    std::string text, file;
    std::string message;
    const char* what;
  } cases[] = {
      {"hello\n", "notes.txt", "notes.txt: line 1 (byte 0): not an audit report, JSON document or node error record",
       "plain text"},
      {"", "e.json", "e.json: empty input", "empty file"},
      {"{\"results\": [ \xff ]}", "u.json", "u.json: line 1 (byte 14): not valid UTF-8", "invalid UTF-8"},
      {doc("\"n\"").substr(0, 60), "t.json", "t.json: line 4 (byte 60): truncated JSON document", "truncated"},
      {"{\"results\": [{\"status\": \"PASS\"}]}", "c.json", "c.json: line 1 (byte 0): result 1 has no \"check_id\"",
       "no check_id"},
      {"\n{\"results\": [{\"check_id\": \"x\", \"status\": \"OK\"}]}", "s.json",
       "s.json: line 2 (byte 1): result 1 (x): unknown status 'OK'", "unknown status"},
      {"{\"results\": [}", "j.json", "j.json: line 1 (byte 13): invalid JSON: syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal",
       "syntax error"},
      {kHeader + "swap-off\tPASS\tok\t\n" + "ntp-sync\tGOOD\tok\t\n", "n.tsv", "n.tsv: line 3 (byte 102): row with an unknown status",
       "table row with an unknown status"},
      {kHeader + "swap-off PASS ok\n", "n.tsv",
       "n.tsv: line 2 (byte 84): not a row (check_id TAB status TAB output TAB suggestion)", "row without tabs"},
      {kHeader + "swap-off\tPASS\tok\n", "n.tsv", "n.tsv: line 2 (byte 84): row needs exactly four tab-separated fields",
       "row without a suggestion field"},
      {kHeader + "swap-off\tPASS\tok\t\n", "audit-20250131-091502.tsv",
       "audit-20250131-091502.tsv: 'audit-20250131-091502' is a default report name, not a host name: give --host NAME",
       "default report name without --host"},
      {kHeader + "swap-off\tPASS\tok\t\n", "-", "<stdin>: standard input names no host: give --host NAME",
       "table form on standard input without --host"},
      {"# Audit run @ yesterday | version: 1\n", "h.tsv", "h.tsv: line 1 (byte 0): header line: bad time 'yesterday'",
       "bad header time"},
      {kHeader + doc("\"a\"") + "\nextra", "r.tsv", "r.tsv: line 15 (byte 343): text after the report's JSON document",
       "report file with trailing text"},
      {R"({"host": "n", "error": "x", "stage": "lost"})", "n.error.json",
       "n.error.json: line 1 (byte 0): node error record: unknown stage 'lost'", "node error with an unknown stage"},
      {R"({"check_id": "x"})", "o.json", "o.json: line 1 (byte 0): neither an audit document nor a node error record",
       "a JSON object of another kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // host is always nullopt here, so the default-name and standard-input cases fail for want of
    // --host.
    auto got = parse_input(c.text, c.file, std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(describe(c.file, got.error()), c.message);
  }
}

// A default name needs the exact digit layout: one digit short, or a letter among the digits,
// fails; file_stem drops the directory and only the last extension, and a leading-dot name keeps
// its dot.
TEST(InputParser, DefaultReportNames) {
  EXPECT_TRUE(is_default_report_name("audit-20250131-091502"));
  EXPECT_FALSE(is_default_report_name("audit-20250131-09150"));
  EXPECT_FALSE(is_default_report_name("audit-2025013a-091502"));
  EXPECT_FALSE(is_default_report_name("node1"));
  EXPECT_EQ(file_stem("/x/y/node1.example.com.tsv"), "node1.example.com");
  EXPECT_EQ(file_stem("node2"), "node2");
  EXPECT_EQ(file_stem("dir.d/.hidden"), ".hidden");
}

}  // namespace
}  // namespace corvane::report
