/*
 * Tests the JUnit view. It covers the escaping that keeps the XML well-formed and valid UTF-8, and
 * the exact document for a small fleet with a warning, a failure, a waiver and an unreachable
 * host. It also covers how self-named hosts and conflicting runs appear, and the extra
 * report-level error for runs that did not end. The fleets come from the report_test_support
 * helpers, so the expected strings rely on their defaults, such as the suggestion "fix it" on the
 * non-passing results and the output "ok" on a passing one.
 */
#include "report/output/junit_view.h"

#include <gtest/gtest.h>

#include "report_test_support.h"
#include "text.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;

// Each input must come back escaped as expected and also be valid UTF-8. Markup characters become
// references, tab, LF and CR become numeric references, and other bytes that are not allowed are
// written as backslash escapes. A backslash in the input is doubled, so a written escape cannot be
// mistaken for input text. The NUL case passes its length so that the embedded NUL is kept.
TEST(Junit, XmlEscape) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a < b && c > \"d\" 'e'", "a &lt; b &amp;&amp; c &gt; &quot;d&quot; &apos;e&apos;"},
      {"line\nnext\ttab\rcr", "line&#10;next&#9;tab&#13;cr"},
      {std::string("nul\0esc\x1b bell\x07", 14), "nul\\x00esc\\x1B bell\\x07"},
      {"\xef\xbf\xbe \xef\xbf\xbf \xef\xbf\xbd", "\\uFFFE \\uFFFF \xef\xbf\xbd"},
      {"\xe2\x80\x91 \xc3\xa9 \x7f", "\xe2\x80\x91 \xc3\xa9 \x7f"},
      // A file name or text that is not UTF-8 keeps the file well-formed.
      {"n\xff" "1 \xe2\x82", "n\\xFF1 \\xE2\\x82"},
      {"C:\\temp \\x1B", "C:\\\\temp \\\\x1B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_escape(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(xml_escape(c.in))) << c.in;
  }
}

// The fleet has three hosts: n1 with a PASS, a WARN and a FAIL; n2 with the same FAIL waived; and
// n3, which timed out. The totals trace as follows: 3+1+1 = 5 tests, 1 failure (n1's FAIL), 1
// error (n3's audit), and 2 skipped (n1's WARN under FailOn::Fail, and n2's waiver).
TEST(Junit, OneSuitePerHostOneCasePerCheck) {
  CheckResult warn = result("disk-io-scheduler", Status::WARN, "sdb <ssd>");
  CheckResult fail = result("hba-firmware", Status::FAIL, "fw 15");
  RunSet runs = choose_newest({run("n1", {result("swap-off", Status::PASS), warn, fail}, 1738314902),
                               run("n2", {fail}, 1738314902)});
  // A host with an error and no results. Its suite holds only the audit testcase and, as expected
  // below, no timestamp.
  HostRun down{"n3", RunSource{"n3.error.json", {}, std::nullopt, {}, std::nullopt}, {}, NodeError{"timeout", "no answer in 300 s"}};
  runs.runs.push_back(down);
  // The waiver names only n2's hba-firmware, so the same FAIL on n1 still fails.
  Fleet fleet = build_fleet(runs, std::nullopt, {testing::waiver("hba-firmware", "n2", "booked", 1738400000)},
                            UtcTime{1738315000, 0});
  auto xml = render_junit(fleet, FailOn::Fail);
  ASSERT_TRUE(xml.ok());
  // Cases follow row.cells as build_fleet laid them out, which is not the order the results were
  // passed to run: disk-io-scheduler comes first.
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"corvane-report\" tests=\"5\" failures=\"1\" errors=\"1\" skipped=\"2\">\n"
            "  <testsuite name=\"n1\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" timestamp=\"2025-01-31T09:15:02\">\n"
            "    <testcase classname=\"n1\" name=\"disk-io-scheduler\">\n"
            "      <skipped message=\"sdb &lt;ssd&gt;&#10;Suggestion: fix it\"/>\n"
            "      <system-out>sdb &lt;ssd&gt;&#10;Suggestion: fix it</system-out>\n"
            "    </testcase>\n"
            "    <testcase classname=\"n1\" name=\"swap-off\">\n"
            "      <system-out>ok</system-out>\n"
            "    </testcase>\n"
            "    <testcase classname=\"n1\" name=\"hba-firmware\">\n"
            "      <failure message=\"fw 15&#10;Suggestion: fix it\" type=\"FAIL\">fw 15&#10;Suggestion: fix it</failure>\n"
            "      <system-out>fw 15&#10;Suggestion: fix it</system-out>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"n2\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\" timestamp=\"2025-01-31T09:15:02\">\n"
            "    <testcase classname=\"n2\" name=\"hba-firmware\">\n"
            "      <skipped message=\"waived until 2025-06-30: booked\"/>\n"
            "      <system-out>fw 15&#10;Suggestion: fix it</system-out>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "  <testsuite name=\"n3\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\">\n"
            "    <testcase classname=\"n3\" name=\"audit\">\n"
            "      <error message=\"not audited: no answer in 300 s\" type=\"timeout\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
  // The same fleet under FailOn::Warn turns n1's WARN into a failure element whose type is WARN.
  auto strict = render_junit(fleet, FailOn::Warn);
  ASSERT_TRUE(strict.ok());
  EXPECT_NE(strict->find("<failure message=\"sdb &lt;ssd&gt;&#10;Suggestion: fix it\" type=\"WARN\">"), std::string::npos)
      << "with --fail-on warn a WARN is a failure";
}

}  // namespace
}  // namespace corvane::report

namespace corvane::report {
namespace {

// Checks three things. nodeA carries the self_named property right after its start tag. The
// conflicting host's audit error lists both runs, with their byte offsets and escaped line ends,
// in system-out. A host that is not self-named has no properties.
TEST(Junit, SelfNamedSuitesAndTheRunsOfAConflict) {
  auto xml = render_junit(testing::self_named_fleet(), FailOn::Fail);
  ASSERT_TRUE(xml.ok());
  const std::string property =
      "    <properties>\n"
      "      <property name=\"self_named\" value=\"combined.tsv\"/>\n"
      "    </properties>\n";
  EXPECT_NE(xml->find("<testsuite name=\"nodeA\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" "
                      "timestamp=\"2025-01-31T09:15:02\">\n" + property),
            std::string::npos)
      << *xml;
  EXPECT_NE(xml->find("      <error message=\"not audited: conflicting documents: combined.tsv, combined.tsv\" type=\"conflict\"/>\n"
                      "      <system-out>Conflicting run from combined.tsv (byte 812); its results count nowhere:&#10;"
                      "  hba-firmware FAIL: firmware 15&#10;Suggestion: fix it&#10;"
                      "Conflicting run from combined.tsv (byte 1624); its results count nowhere:&#10;"
                      "  hba-firmware PASS: firmware 16&#10;</system-out>\n"),
            std::string::npos)
      << *xml;
  auto nodeC = xml->find("<testsuite name=\"nodeC\"");
  ASSERT_NE(nodeC, std::string::npos);
  // The search starts at nodeC, so a properties element found here would mark nodeC or a later
  // suite.
  EXPECT_EQ(xml->find("<properties>", nodeC), std::string::npos) << "a bound host has no mark";
  // The conflicting runs' results are left out of every count, so their FAIL adds no failure here.
  EXPECT_NE(xml->find("tests=\"3\" failures=\"1\" errors=\"1\""), std::string::npos) << "the conflict's FAIL counts nowhere";
}

// A view with runs that did not end has one error more, in the report's
// own suite, whose properties name each run, escaped; a complete one has none.
TEST(Junit, IncompleteRunsAreAnErrorWithTheirProperties) {
  // The names and texts of the runs in this fleet hold markup and an escape byte. The assertions
  // check that these arrive escaped and that the raw forms never do.
  Fleet fleet = testing::incomplete_fleet();
  auto xml = render_junit(fleet, FailOn::Never);
  ASSERT_TRUE(xml.ok());
  EXPECT_NE(xml->find("<property name=\"incomplete\" value=\"res/&lt;blink&gt;"), std::string::npos) << *xml;
  EXPECT_NE(xml->find("not a JSON object &lt;i&gt;"), std::string::npos);
  EXPECT_EQ(xml->find('\x1b'), std::string::npos);
  EXPECT_EQ(xml->find("<blink>"), std::string::npos);
  EXPECT_NE(xml->find("<error message=\"the run did not end: hosts may be missing\" type=\"incomplete\">"),
            std::string::npos);
  // A complete fleet writes no trace of the word "incomplete" anywhere.
  auto complete = render_junit(testing::sample_fleet(), FailOn::Never);
  ASSERT_TRUE(complete.ok());
  EXPECT_EQ(complete->find("incomplete"), std::string::npos);
  // The totals count the one error more.
  auto errors = [](const std::string& x) {
    // The first errors attribute belongs to testsuites, so it is the grand total. stoi stops at
    // the closing quote, so "errors=\"3\"" gives 3.
    auto at = x.find("errors=\"");
    return std::stoi(x.substr(at + 8));
  };
  // This compares two prepared fleets, so it holds only while their hosts count the same number of
  // errors.
  EXPECT_EQ(errors(*xml), errors(*complete) + 1);
}

}  // namespace
}  // namespace corvane::report
