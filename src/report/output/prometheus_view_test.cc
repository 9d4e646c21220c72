/*
 * Checks the Prometheus text output: escaping of label text, turning any input bytes into UTF-8
 * label values, exact decimal seconds, and the metric families rendered from a fleet. Fleets are
 * built either by passing made-up runs through choose_newest and build_fleet, or by the shared
 * test fixtures. render_prometheus returns a Result whose text is compared whole or searched for
 * single lines. The reasons helper writes the per-host reason state set in a fixed reason order,
 * and the whole-output test splices it into its expected text.
 */
#include "report/output/prometheus_view.h"

#include <gtest/gtest.h>

#include "report_test_support.h"
#include "text.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;

TEST(Prometheus, LabelEscape) {
  EXPECT_EQ(label_escape("plain-host.lab"), "plain-host.lab");
  // Backslash, double quote and newline each become two-character escapes, while the tab passes
  // through unchanged, so the expected text still holds a raw tab.
  EXPECT_EQ(label_escape("a\\b\"c\nd\te"), "a\\\\b\\\"c\\nd\te");
}

// Label values are input text: whatever the bytes, valid UTF-8 that the
// exposition format accepts, and two distinct texts never one series.
TEST(Prometheus, LabelValuesFromAnyBytes) {
  // Each expected value is the input in its visible form (controls and invalid bytes as backslash
  // sequences), with every backslash then doubled again by label escaping. For example, a newline
  // shows as \x0A and so appears in the file as \\x0A. A literal backslash is doubled twice, which
  // gives four, so typed text can never match an escaped byte. Well-formed multibyte UTF-8, as in
  // the last case, is kept as it is.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain-host.lab", "plain-host.lab"},
      // A label stays on one line and shows controls as every output shows a name.
      {"we\"ird\nname", "we\\\"ird\\\\x0Aname"},
      {"ver\r1\t", "ver\\\\x0D1\\\\x09"},
      {"esc\x1b[2J\x7f\xe2\x80\xae", "esc\\\\x1B[2J\\\\x7F\\\\u202E"},
      {"bad\xff\xfe", "bad\\\\xFF\\\\xFE"},
      {"lit\\xFF", "lit\\\\\\\\xFF"},
      {std::string("nul\0", 4), "nul\\\\x00"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_value(c.in), c.out) << c.in;
    // Validity is checked for every case, including the ones whose input holds bytes that are not
    // UTF-8.
    EXPECT_TRUE(is_valid_utf8(label_value(c.in))) << c.in;
  }
  // The raw byte 0xFF and the four typed characters backslash-x-F-F must yield different label
  // values, or the two hosts would merge into one series.
  EXPECT_NE(label_value("bad\xff"), label_value("bad\\xFF"));
}

// The nanos field is added to the seconds even when the seconds are negative. So {-2, 300000000}
// is -2 + 0.3 = -1.7, and {-1, 1} is -0.999999999. Nine fractional digits are always written, even
// for zero.
TEST(Prometheus, SecondsAreExactOnBothSidesOfTheEpoch) {
  struct Case {
    UtcTime t;
    const char* out;
  } cases[] = {
      {{1738314902, 123000000}, "1738314902.123000000"},
      {{0, 0}, "0.000000000"},
      {{-1, 0}, "-1.000000000"},
      {{-1, 500000000}, "-0.500000000"},
      {{-2, 300000000}, "-1.700000000"},
      {{-1, 1}, "-0.999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_value(c.t), c.out) << c.t.seconds << " " << c.t.nanos;
}

TEST(Prometheus, OneHostWithInvalidBytesKeepsTheFileValid) {
  // The two literals are kept apart because a C++ hex escape would otherwise swallow the following
  // '1' into the byte value.
  RunSet runs = choose_newest({run("n\xff" "1", {result("swap-off", Status::PASS)}, 1738314902)});
  // The fleet is built with no older run to compare, no waivers and a default report time.
  auto text = render_prometheus(build_fleet(runs, std::nullopt, {}, UtcTime{}));
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(is_valid_utf8(*text));
  // The invalid byte reaches the label as escaped text, with its backslash doubled by label
  // escaping.
  EXPECT_NE(text->find("corvane_audit_checks{host=\"n\\\\xFF1\",status=\"PASS\"} 1\n"), std::string::npos) << *text;
}

// The not-audited state set of one host, reason the one set ("" for none).
std::string reasons(const std::string& host, const std::string& reason) {
  // An empty reason matches none of the seven names, so every line gets 0, which is what an
  // audited host shows.
  std::string out;
  for (const char* r : {"unreachable", "timeout", "failed", "bad_document", "conflict", "no_results", "missing"})
    out += "corvane_audit_host_not_audited_reason{host=\"" + host + "\",reason=\"" + r + "\"} " + (reason == r ? "1" : "0") + "\n";
  return out;
}

TEST(Prometheus, SinceWhenEachUnwaivedFindingStands) {
  const std::string family = "corvane_audit_finding_since_timestamp_seconds";
  auto plain = render_prometheus(testing::sample_fleet());
  ASSERT_TRUE(plain.ok());
  // The plain fleet has no history, so not even the HELP or TYPE line of this family may appear.
  EXPECT_EQ(plain->find(family), std::string::npos) << "known only from a history";
  auto text = render_prometheus(testing::sample_fleet_with_history());
  ASSERT_TRUE(text.ok());
  std::string lines;
  // Every line that names the family is collected, so the HELP and TYPE lines are part of the
  // comparison too.
  for (auto line : split_lines(*text))
    if (line.find(family) != std::string_view::npos) lines += std::string(line) + "\n";
  // stor1's FAIL is waived: no series for it.
  EXPECT_EQ(lines, "# HELP " + family +
                       " Start of the current unbroken streak of an unwaived finding at its status, in seconds since the epoch.\n"
                       "# TYPE " + family + " gauge\n" + family +
                       "{host=\"stor2\",check_id=\"disk-io-scheduler\"} 1738314905.000000000\n");
}

TEST(Prometheus, StateSetCountsTimesAndBuild) {
  RunSet runs = choose_newest({run("n1", {result("swap-off", Status::PASS), result("hba-firmware", Status::FAIL)}, 1738314902),
                               run("we\"ird", {result("swap-off", Status::WARN)}, 1738314903)});
  // The first run's time gets a fractional part, so its last-run line is expected with .123000000.
  runs.runs[0].source.time->nanos = 123000000;
  runs.runs[0].source.version = "2.1.1-modified (git:7f97590)";
  // The n3 run has an error and no results, so it shows up only in the audited and reason families
  // and has no check or last-run series.
  runs.runs.push_back(HostRun{"n3", RunSource{"n3.error.json", {}, std::nullopt, {}, std::nullopt}, {}, NodeError{"failed", "x"}});
  // The waiver on n1's hba-firmware sets check_waived to 1 for that pair, while check_status still
  // reports FAIL as 1.
  std::vector<Waiver> ws = {testing::waiver("hba-firmware", "n1", "booked", 1738400000)};
  // The report time of 1738315000 s plus 500000000 ns becomes the final line,
  // 1738315000.500000000.
  auto text = render_prometheus(build_fleet(runs, std::nullopt, ws, UtcTime{1738315000, 500000000}));
  ASSERT_TRUE(text.ok());
  // Families come in a fixed order, and each check has one line per status. The quote in the host
  // name we"ird shows as \" inside every label.
  EXPECT_EQ(*text,
            "# HELP corvane_audit_check_status Status of a check on a host: 1 for the status it has, 0 for the others.\n"
            "# TYPE corvane_audit_check_status gauge\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"swap-off\",status=\"PASS\"} 1\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"swap-off\",status=\"FAIL\"} 0\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"swap-off\",status=\"WARN\"} 0\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"hba-firmware\",status=\"PASS\"} 0\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"hba-firmware\",status=\"FAIL\"} 1\n"
            "corvane_audit_check_status{host=\"n1\",check_id=\"hba-firmware\",status=\"WARN\"} 0\n"
            "corvane_audit_check_status{host=\"we\\\"ird\",check_id=\"swap-off\",status=\"PASS\"} 0\n"
            "corvane_audit_check_status{host=\"we\\\"ird\",check_id=\"swap-off\",status=\"FAIL\"} 0\n"
            "corvane_audit_check_status{host=\"we\\\"ird\",check_id=\"swap-off\",status=\"WARN\"} 1\n"
            "# HELP corvane_audit_check_waived 1 when the finding of a check on a host is waived, else 0.\n"
            "# TYPE corvane_audit_check_waived gauge\n"
            "corvane_audit_check_waived{host=\"n1\",check_id=\"swap-off\"} 0\n"
            "corvane_audit_check_waived{host=\"n1\",check_id=\"hba-firmware\"} 1\n"
            "corvane_audit_check_waived{host=\"we\\\"ird\",check_id=\"swap-off\"} 0\n"
            "# HELP corvane_audit_checks Number of checks per status on a host.\n"
            "# TYPE corvane_audit_checks gauge\n"
            "corvane_audit_checks{host=\"n1\",status=\"PASS\"} 1\n"
            "corvane_audit_checks{host=\"n1\",status=\"FAIL\"} 1\n"
            "corvane_audit_checks{host=\"n1\",status=\"WARN\"} 0\n"
            "corvane_audit_checks{host=\"we\\\"ird\",status=\"PASS\"} 0\n"
            "corvane_audit_checks{host=\"we\\\"ird\",status=\"FAIL\"} 0\n"
            "corvane_audit_checks{host=\"we\\\"ird\",status=\"WARN\"} 1\n"
            "# HELP corvane_audit_host_audited 1 when the host was audited, 0 when it was not.\n"
            "# TYPE corvane_audit_host_audited gauge\n"
            "corvane_audit_host_audited{host=\"n1\"} 1\n"
            "corvane_audit_host_audited{host=\"we\\\"ird\"} 1\n"
            "corvane_audit_host_audited{host=\"n3\"} 0\n"
            "# HELP corvane_audit_host_not_audited_reason Why a host was not audited: 1 for its reason, 0 for the others (all 0 when it was audited).\n"
            "# TYPE corvane_audit_host_not_audited_reason gauge\n"
            + reasons("n1", "") + reasons("we\\\"ird", "") + reasons("n3", "failed") +
            "# HELP corvane_audit_last_run_timestamp_seconds Time of the audit run shown for a host, in seconds since the epoch.\n"
            "# TYPE corvane_audit_last_run_timestamp_seconds gauge\n"
            "corvane_audit_last_run_timestamp_seconds{host=\"n1\"} 1738314902.123000000\n"
            "corvane_audit_last_run_timestamp_seconds{host=\"we\\\"ird\"} 1738314903.000000000\n"
            "# HELP corvane_audit_build_info Version of corvane-audit that produced the runs; always 1.\n"
            "# TYPE corvane_audit_build_info gauge\n"
            "corvane_audit_build_info{version=\"2.1.1-modified (git:7f97590)\"} 1\n"
            "corvane_audit_build_info{version=\"unknown\"} 1\n"
            "# HELP corvane_audit_report_timestamp_seconds When this report was made, in seconds since the epoch.\n"
            "# TYPE corvane_audit_report_timestamp_seconds gauge\n"
            "corvane_audit_report_timestamp_seconds 1738315000.500000000\n");
}

}  // namespace
}  // namespace corvane::report

namespace corvane::report {
namespace {

TEST(Prometheus, SelfNamedHostsAreMarked) {
  auto text = render_prometheus(testing::self_named_fleet());
  ASSERT_TRUE(text.ok());
  // Both self-named hosts are marked, and the family ends just before the last-run HELP line.
  EXPECT_NE(text->find("# TYPE corvane_audit_host_self_named gauge\n"
                       "corvane_audit_host_self_named{host=\"nodeA\"} 1\n"
                       "corvane_audit_host_self_named{host=\"nodeB\"} 1\n"
                       "# HELP corvane_audit_last_run_timestamp_seconds"),
            std::string::npos)
      << *text;
  // nodeB's runs conflict, so none of their results become series of that host, even though it is
  // still marked as self-named.
  EXPECT_EQ(text->find("corvane_audit_check_status{host=\"nodeB\""), std::string::npos)
      << "a conflict's results are no series of the host";
  // A fleet without self-named hosts leaves out the whole family, not only its value lines.
  EXPECT_EQ(render_prometheus(testing::sample_fleet())->find("self_named"), std::string::npos);
}

// One gauge per run that did not end, its marker a label like any text;
// a complete view has no such family.
TEST(Prometheus, IncompleteRunsAreGauges) {
  auto text = render_prometheus(testing::incomplete_fleet());
  ASSERT_TRUE(text.ok());
  // The marker path goes through the same label_value as host names, so its control byte is
  // written with a doubled backslash and its quote is escaped.
  EXPECT_NE(text->find("# TYPE corvane_audit_run_incomplete gauge\n"
                       "corvane_audit_run_incomplete{marker=\"res/<blink>\\\\x1B[2J&\\\"'/.incomplete\"} 1\n"
                       "corvane_audit_run_incomplete{marker=\"res/other/.incomplete\"} 1\n"),
            std::string::npos)
      << *text;
  auto complete = render_prometheus(testing::sample_fleet_with_history());
  ASSERT_TRUE(complete.ok());
  // A fleet whose runs all ended has no incomplete-run family at all.
  EXPECT_EQ(complete->find("corvane_audit_run_incomplete"), std::string::npos);
}

}  // namespace
}  // namespace corvane::report
