/*
 * Tests that parse_input tells its input forms apart by content and rejects bad ones with the
 * expected line and byte, that cut texts stay valid UTF-8 within their bounds, and how report file
 * names are read. Most tests run a table of cases through one loop, which labels each failure with
 * SCOPED_TRACE. summary_of folds the parsed documents into one comparable string.
 */
#include "report/input/input_parser.h"

#include <gtest/gtest.h>

#include "text.h"

namespace corvane::report {
namespace {

// The header line's time carries a .123 fraction, which differs from doc()'s default stamp, so a
// test can tell whose time was kept. The expected version is everything after "version: " up to
// the line feed.
const std::string kHeader = "# Audit run @ 2025-01-31T09:15:02.123+00:00 | version: 2.1.1-modified (git:7f97590)\n";

// host_json is pasted in unquoted, so callers pass a quoted name or null. The one result has its
// own .120 timestamp, which differs from both the document's and the header's time.
std::string doc(const std::string& host_json, const std::string& stamp = "2025-01-31T09:15:02.500Z") {
  return "{\n  \"timestamp\": \"" + stamp +
         "\",\n  \"results\": [\n    {\n      \"check_id\": \"swap-off\",\n      \"status\": \"PASS\",\n"
         "      \"output\": \"Swap is off\",\n      \"suggestion\": \"\",\n"
         "      \"timestamp\": \"2025-01-31T09:15:02.120Z\",\n      \"origin_host\": " +
         host_json + "\n    }\n  ]\n}";
}

// origin: results (check_id=STATUS, space-separated), for comparing documents compactly.
std::string summary_of(const std::vector<InputDoc>& docs) {
  std::string out;
  for (const auto& d : docs) {
    // A " | " goes only between documents, so one document gives, for example, "node1:
    // swap-off=PASS".
    if (!out.empty()) out += " | ";
    // "-" marks a document that names no host, as the table form and the null origin_host case do.
    out += d.origin_host.value_or("-") + ":";
    // A node error record adds its stage and reason, for example "node4: error unreachable ssh:
    // ...", and has no results after them.
    if (d.error) out += " error " + d.error->stage + " " + d.error->reason;
    for (const auto& c : d.results) out += " " + c.check_id + "=" + std::string(status_text(c.status));
  }
  return out;
}

// Each form must parse without error. The table case shows that a row's output may span lines
// ("Controller /c1\nfirmware 15"). A header with no rows still gives one document, with no
// results.
TEST(InputParser, FormsToldApartByContent) {
  struct Case {
    std::string text;
    std::string docs;
    const char* what;
  } cases[] = {
      {doc("\"node1\""), "node1: swap-off=PASS", "a printed JSON document"},
      {kHeader + doc("\"node1\""), "node1: swap-off=PASS", "a -f json report file"},
      {doc("\"node1\"") + "\n\n\n" + doc("\"node2\"") + "\n", "node1: swap-off=PASS | node2: swap-off=PASS",
       "combined remote output"},
      {doc("null"), "-: swap-off=PASS", "no origin_host"},
      {kHeader + "swap-off\tPASS\tSwap is off\t\nhba-firmware\tFAIL\tController /c1\nfirmware 15\tUpgrade\n",
       "-: swap-off=PASS hba-firmware=FAIL", "table form"},
      {kHeader, "-:", "header only: a run without rows"},
      {R"({"host": "node4", "error": "ssh: connect to host node4 port 22: No route to host", "stage": "unreachable"})",
       "node4: error unreachable ssh: connect to host node4 port 22: No route to host", "node error record"},
      {std::string("\xEF\xBB\xBF") + doc("\"node1\""), "node1: swap-off=PASS", "a byte order mark is skipped"},
      {"\xEF\xBB\xBF" + kHeader + "ntp-sync\tWARN\tx\t\n", "-: ntp-sync=WARN", "a BOM before a header line"},
      {R"({"results": [{"check_id": "swap-off", "status": "PASS", "extra": [1, {"x": -2.5e3}, true, null]}]})",
       "-: swap-off=PASS", "members the report does not use are skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parse_input(c.text);
    ASSERT_TRUE(got.ok()) << describe("x", got.error());
    EXPECT_EQ(summary_of(*got), c.docs);
  }
}

TEST(InputParser, CrlfLineEndsAreLineEnds) {
  // Swaps only the header's final line feed for CRLF, so a CR line end is tested on the header
  // line as well as on the rows.
  std::string header = kHeader.substr(0, kHeader.size() - 1) + "\r\n";
  auto got = parse_input(header + "write_cache_check\tFAIL\tFound 1 device(s):\r\nsda\tChange it\r\n"
                                  "swap-off\tPASS\tSwap is off\t\r\n");
  ASSERT_TRUE(got.ok()) << describe("x", got.error());
  const auto& rs = got->front().results;
  ASSERT_EQ(rs.size(), 2u);
  // Inside a field, CRLF comes back as a bare line feed.
  EXPECT_EQ(rs[0].output, "Found 1 device(s):\nsda");
  EXPECT_EQ(rs[0].suggestion, "Change it");
  EXPECT_EQ(rs[1].suggestion, "");
  EXPECT_EQ(got->front().version, "2.1.1-modified (git:7f97590)");
}

// The 200000-byte output must come back at most kMaxText bytes long, still valid UTF-8, and ending
// in a marker that counts the bytes left out.
TEST(InputParser, LongTextsAreCutWithAMarker) {
  std::string huge(200000, 'x');
  huge[65000] = '\xE2';  // a three-byte character across the cut
  huge[65001] = '\x86';
  huge[65002] = '\x92';
  std::string text = R"({"results": [{"check_id": "swap-off", "status": "FAIL", "output": ")" + huge + R"(", "suggestion": "s"}]})";
  auto got = parse_input(text);
  ASSERT_TRUE(got.ok()) << describe("x", got.error());
  const std::string& out = got->front().results[0].output;
  EXPECT_LE(out.size(), kMaxText);
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_NE(out.find("more bytes left out]"), std::string::npos) << out.substr(out.size() - 80);
  // out.find(" [") is the number of bytes kept before the marker. The number in the marker must
  // therefore be 200000 minus that count.
  EXPECT_NE(out.find(std::to_string(huge.size() - (out.find(" [") ))), std::string::npos)
      << "the marker says how many bytes are missing";
  // Cutting one long field leaves the other fields of the same result untouched.
  EXPECT_EQ(got->front().results[0].suggestion, "s");
}

// A line continues the previous field unless it starts a new row, so "for the listed devices"
// joins the suggestion. The word PASS inside an output starts no row.
TEST(InputParser, TableRowsEndAtTheLastLineFeedBeforeTheNextRow) {
  std::string text = kHeader +
                     "write_cache_check\tFAIL\tFound 1 device(s):\n0:0:0:0 \xe2\x86\x92 write back\tChange it\n"
                     "for the listed devices\n"
                     "disk-io-scheduler\tWARN\tsdb uses mq-deadline PASS\t\n"
                     "samba-version\tPASS\tmulti\nline\n\t\n";
  auto got = parse_input(text);
  ASSERT_TRUE(got.ok()) << describe("n.tsv", got.error());
  const auto& rs = got->front().results;
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].output, "Found 1 device(s):\n0:0:0:0 \xe2\x86\x92 write back");
  EXPECT_EQ(rs[0].suggestion, "Change it\nfor the listed devices");
  EXPECT_EQ(rs[1].output, "sdb uses mq-deadline PASS");
  EXPECT_EQ(rs[1].suggestion, "");
  // The last row's output keeps its inner "\n" before the tab. The final line feed only ends the
  // row, which leaves the suggestion empty.
  EXPECT_EQ(rs[2].output, "multi\nline\n");
  EXPECT_EQ(rs[2].suggestion, "");
  EXPECT_EQ(got->front().version, "2.1.1-modified (git:7f97590)");
  // The header's 09:15:02.123 becomes 1738314902 seconds and 123000000 nanoseconds.
  EXPECT_EQ(got->front().time, (UtcTime{1738314902, 123000000}));
}

TEST(InputParser, RunTimeAndVersion) {
  auto printed = parse_input(doc("\"a\""));
  ASSERT_TRUE(printed.ok());
  EXPECT_EQ(printed->front().time, (UtcTime{1738314902, 500000000}));
  // Printed JSON has no header line, so it carries no version.
  EXPECT_FALSE(printed->front().version);
  auto filed = parse_input(kHeader + doc("\"a\""));
  ASSERT_TRUE(filed.ok());
  // When both exist, the header's time (.123) wins over the document's timestamp (.500).
  EXPECT_EQ(filed->front().time, (UtcTime{1738314902, 123000000})) << "the header's time is kept";
  EXPECT_EQ(filed->front().version, "2.1.1-modified (git:7f97590)");
}

// A header's version reaches every output: it is cut to a short bound at a
// character boundary, whatever the node wrote there.
TEST(InputParser, TheHeaderVersionIsCutShort) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // Worked bounds: 65 bytes become 61 bytes plus the three-byte "…", 64 in all. With 60 v's
  // followed by two euros, keeping 61 bytes would split the first euro, so only the 60 v's are
  // kept, plus "…", 63 bytes. Control bytes are kept as they are.
  struct Case {
    const char* what;
    std::string version;
    std::string kept;
  } cases[] = {
      {"at the bound", std::string(64, 'v'), std::string(64, 'v')},
      {"one byte over", std::string(65, 'v'), std::string(61, 'v') + "\u2026"},
      {"megabytes", std::string(8u << 20, 'v'), std::string(61, 'v') + "\u2026"},
      {"a character across the cut", std::string(60, 'v') + euro + euro, std::string(60, 'v') + "\u2026"},
      {"a raw carriage return stays for the writers to escape", "2.1\r\x1b[2J", "2.1\r\x1b[2J"},
  };
  for (const auto& c : cases) {
    // Each version goes through both a JSON body and a table body, so both paths apply the same
    // cut.
    for (const std::string& body : {doc("\"a\""), std::string("swap-off\tPASS\tok\t\n")}) {
      // This header's time has no fraction and ends in Z, a second form the header time accepts.
      auto got = parse_input("# Audit run @ 2025-01-31T09:15:02Z | version: " + c.version + "\n" + body);
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message;
      ASSERT_TRUE(got->front().version) << c.what;
      EXPECT_EQ(*got->front().version, c.kept) << c.what;
      EXPECT_LE(got->front().version->size(), kMaxHeaderText) << c.what;
      EXPECT_TRUE(is_valid_utf8(*got->front().version)) << c.what;
    }
  }
}

TEST(InputParser, BadInputs) {
  // one is a valid result, and results() wraps any text in a results array, so each case changes
  // only what it tests.
  const std::string one = R"({"check_id": "swap-off", "status": "PASS"})";
  // Worked offsets: `{"results": [ ` is 14 bytes, so the \xff in the first UTF-8 case sits at byte
  // 14. kHeader is 84 bytes, so the first table row starts at byte 84, and the 18-byte row
  // "swap-off\tPASS\tok\t\n" puts the next row at byte 102.
  auto results = [](const std::string& inner) { return "{\"results\": [" + inner + "]}"; };
  struct Case {
    std::string text;
    std::string message;
    const char* what;
  } cases[] = {
      {"hello\n", "f: line 1 (byte 0): not an audit report, JSON document or node error record", "plain text"},
      {"", "f: line 1 (byte 0): empty input", "empty file"},
      {"{\"results\": [ \xff ]}", "f: line 1 (byte 14): not valid UTF-8", "invalid UTF-8"},
      {"{\"results\": [], \"x\": \"ok\xe2\x86\"}", "f: line 1 (byte 24): not valid UTF-8", "a cut character"},
      {doc("\"n\"").substr(0, 60), "f: line 4 (byte 60): truncated JSON document", "truncated"},
      {results(R"({"status": "PASS"})"), "f: line 1 (byte 13): result 1 has no \"check_id\"", "no check_id"},
      {std::string("\n") + results(R"({"check_id": "swap-off", "status": "OK"})"),
       "f: line 2 (byte 49): result 1: unknown status 'OK'", "unknown status"},
      {"{\"results\": [}", "f: line 1 (byte 13): result 1 is not an object", "syntax error"},
      {results(R"({"check_id": "swap-off", "status": "PASS", "x": NaN})"), "f: line 1 (byte 61): invalid JSON value",
       "NaN is no JSON"},
      {results(R"({"check_id": "disk-usage", "status": "PASS"})"),
       "f: line 1 (byte 14): result 1: unknown check id 'disk-usage'", "a check the audit does not have"},
      {results(one + ",\n" + R"({"check_id": "swap-off", "status": "FAIL"})"),
       "f: line 2 (byte 58): result 2: check 'swap-off' appears twice in one document", "one check twice"},
      {results(R"({"check_id": "swap-off", "status": "PASS", "status": "FAIL"})"),
       "f: line 1 (byte 56): duplicate member \"status\"", "one member twice"},
      {results(std::string(R"({"check_id": "swap-off", "status": "PASS", "origin_host": "a"},)") + "\n" +
               R"({"check_id": "ntp-sync", "status": "PASS", "origin_host": "b"})"),
       "f: line 2 (byte 77): result 2 names host 'b' and an earlier one 'a': a document speaks for one host",
       "two hosts in one document"},
      {results(R"({"check_id": "swap-off", "status": "PASS", "origin_host": ")" + std::string(254, 'h') + "\"}"),
       "f: line 1 (byte 71): host name longer than 253 bytes", "an overlong host name"},
      {results(R"({"check_id": "swap-off", "status": "PASS", "timestamp": "0000-01-01T00:00:00Z"})"),
       "f: line 1 (byte 69): result 1: bad \"timestamp\": not an RFC 3339 UTC time from 1970 to 9999",
       "a year before 1970"},
      {"{\"timestamp\": \"10000-01-01T00:00:00Z\", \"results\": []}",
       "f: line 1 (byte 14): bad \"timestamp\": not an RFC 3339 UTC time from 1970 to 9999", "a five-digit year"},
      {kHeader + "swap-off\tPASS\tok\t\n" + "ntp-sync\tGOOD\tok\t\n",
       "f: line 3 (byte 102): row with an unknown status", "table row with an unknown status"},
      {kHeader + "swap-off PASS ok\n", "f: line 2 (byte 84): not a row (check_id TAB status TAB output TAB suggestion)",
       "row without tabs"},
      {kHeader + "swap-off\tPASS\tok\n", "f: line 2 (byte 84): row needs exactly four tab-separated fields",
       "row without a suggestion field"},
      {kHeader + "swap-off\tPASS\tok\t\nswap-off\tFAIL\tok\t\n",
       "f: line 3 (byte 102): check 'swap-off' appears twice in one report", "table row twice"},
      {kHeader + "no-such\tPASS\tok\t\n", "f: line 2 (byte 84): unknown check id 'no-such'", "table row of no check"},
      {"# Audit run @ yesterday | version: 1\n", "f: line 1 (byte 0): header line: bad time 'yesterday'",
       "bad header time"},
      {kHeader + doc("\"a\"") + "\nextra", "f: line 15 (byte 343): text after the report's JSON document",
       "report file with trailing text"},
      {R"({"host": "n", "error": "x", "stage": "lost"})", "f: line 1 (byte 0): node error record: unknown stage 'lost'",
       "node error with an unknown stage"},
      {R"({"host": "n", "error": "x", "stage": "failed", "results": []})",
       "f: line 1 (byte 0): both an audit document and a node error record", "both kinds in one"},
      {R"({"check_id": "x"})", "f: line 1 (byte 0): neither an audit document nor a node error record",
       "a JSON object of another kind"},
      {std::string(100, '[') , "f: line 1 (byte 0): not an audit report, JSON document or node error record",
       "an array"},
      {std::string("{\"results\": [], \"x\": ") + std::string(100, '[') + std::string(100, ']') + "}",
       "f: line 1 (byte 85): JSON nested too deeply", "deep nesting is bounded"},
  };
  // Every case must fail, and describe must print exactly the expected message. "f" stands in as
  // the file name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parse_input(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(describe("f", got.error()), c.message);
  }
}

// A default name is "audit-", eight digits, "-" and six digits; a short or non-digit part fails.
TEST(InputParser, DefaultReportNames) {
  EXPECT_TRUE(is_default_report_name("audit-20250131-091502"));
  EXPECT_FALSE(is_default_report_name("audit-20250131-09150"));
  EXPECT_FALSE(is_default_report_name("audit-2025013a-091502"));
  EXPECT_FALSE(is_default_report_name("node1"));
  // Only the last extension is dropped, so the host's dots stay.
  EXPECT_EQ(file_stem("/x/y/node1.example.com.tsv"), "node1.example.com");
  EXPECT_EQ(file_stem("node2"), "node2");
  // A dot in the directory part is ignored, and a name that only starts with a dot keeps that dot.
  EXPECT_EQ(file_stem("dir.d/.hidden"), ".hidden");
}

}  // namespace
}  // namespace corvane::report
