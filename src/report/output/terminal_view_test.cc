/*
 * Checks the terminal view against fixture fleets: the whole text of a sample fleet, streak lines,
 * short labels with a legend, colour codes, escaping of input texts, width detection through a
 * fake platform, self-named hosts with conflicting runs, and incomplete runs. Escaping tests pass
 * the fleet through terminal_safe_fleet before rendering and then look for raw bytes in the
 * output. They also render the untouched fleet to show that render_terminal alone writes input
 * texts as they are. Width tests install a FakePlatform through ScopedPlatform, which must outlive
 * the terminal_width calls that read it.
 */
#include "report/output/terminal_view.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "report_test_support.h"
#include "text.h"

namespace corvane::report {
namespace {

TEST(TerminalView, WholeViewOfASampleFleet) {
  // The host column is five wide because of names like stor1. Sections with nothing to show, such
  // as self-named hosts, conflicts and incomplete runs, add no text at all, not even a blank line.
  EXPECT_EQ(render_terminal(testing::sample_fleet(), 100, false),
            "HOST   disk-io-scheduler  hba-firmware  samba-version\n"
            "stor1  PASS               FAIL*         PASS         \n"
            "stor2  WARN               PASS          PASS         \n"
            "stor3  PASS               PASS          PASS         \n"
            "stor4  not audited (unreachable): No route to host\n"
            "* waived\n"
            "\n"
            "Dropped runs:\n"
            "  stor1: dropped old/stor1.json (the newer run in stor1.json is shown)\n"
            "\n"
            "Findings:\n"
            "disk-io-scheduler WARN on 1 host: stor2\n"
            "    sdb uses mq-deadline (expected kyber)\n"
            "    \u21b3 Suggestion: fix it\n"
            "hba-firmware FAIL on 1 host: stor1\n"
            "    Controller /c0 firmware: 15.00.00.00\n"
            "    \u21b3 Suggestion: fix it\n"
            "    waived on stor1 until 2025-06-30: vendor update booked\n"
            "\n"
            "Drift:\n"
            "disk-io-scheduler\n"
            "  2 hosts: stor1, stor3\n"
            "      sda uses mq-deadline\n"
            "  1 host (minority): stor2\n"
            "      sdb uses mq-deadline (expected kyber)\n"
            "hba-firmware\n"
            "  2 hosts: stor2, stor3\n"
            "      Controller /c0 firmware: 16.00.01.00\n"
            "  1 host (minority): stor1\n"
            "      Controller /c0 firmware: 15.00.00.00\n"
            "samba-version\n"
            "  2 hosts: stor1, stor2\n"
            "      samba 4.17.12+cvn1\n"
            "  1 host (minority): stor3\n"
            "      samba 4.17.11+cvn3\n"
            "\n"
            "Changes since the older run:\n"
            "stor1\n"
            "  regressions: hba-firmware PASS\u2192FAIL\n"
            "hosts appeared: stor2, stor3, stor4\n"
            "\n"
            "Waivers:\n"
            "  expired: disk-io-scheduler on * (line 5, expired after 2025-06-30): old ticket\n"
            "  unused: swap-off on * (line 9, expires after 2025-06-30): nothing to waive\n"
            "\n"
            "===== FLEET SUMMARY =====\n"
            "Hosts            : 4\n"
            "Not audited      : 1\n"
            "Checks           : 3\n"
            "PASS             : 7\n"
            "FAIL             : 1\n"
            "WARN             : 1\n"
            "Waived           : 1\n"
            "Drifting checks  : 3\n"
            "=========================\n");
}

TEST(TerminalView, FindingsSaySinceWhenAndFlapping) {
  Fleet fleet = testing::sample_fleet_with_history();
  // Setting the change count makes the streak report flapping. The waived FAIL on stor1 still gets
  // its streak line, after its waiver line.
  fleet.findings[0].hosts[0].streak->changes = 3;  // as if it had changed three times
  std::string view = render_terminal(fleet, 100, false);
  // Takes the text from "Findings:" up to the newline that comes before the drift heading.
  auto findings = view.substr(view.find("Findings:"), view.find("\nDrift:") - view.find("Findings:"));
  EXPECT_EQ(findings,
            "Findings:\n"
            "disk-io-scheduler WARN on 1 host: stor2\n"
            "    sdb uses mq-deadline (expected kyber)\n"
            "    \u21b3 Suggestion: fix it\n"
            "    since 2025-01-31T09:15:05Z on stor2 (1 run; last passed 2025-01-30T01:20:00Z) FLAPPING: 3 status changes\n"
            "hba-firmware FAIL on 1 host: stor1\n"
            "    Controller /c0 firmware: 15.00.00.00\n"
            "    \u21b3 Suggestion: fix it\n"
            "    waived on stor1 until 2025-06-30: vendor update booked\n"
            "    since 2025-01-30T01:20:00Z on stor1 (2 runs; no pass seen)\n");
}

TEST(TerminalView, ShortLabelsWithALegendWhenTooWide) {
  // Width 40 is below the 53 the full labels need, so the labels become C1 to C3, each padded to
  // five.
  std::string narrow = render_terminal(testing::sample_fleet(), 40, false);
  EXPECT_EQ(narrow.substr(0, narrow.find("* waived")),
            "HOST   C1     C2     C3   \n"
            "stor1  PASS   FAIL*  PASS \n"
            "stor2  WARN   PASS   PASS \n"
            "stor3  PASS   PASS   PASS \n"
            "stor4  not audited (unreachable): No route to host\n"
            "\n"
            "C1   disk-io-scheduler\n"
            "C2   hba-firmware\n"
            "C3   samba-version\n");
  // A width of exactly 53 equals the computed total, and since the test is strictly greater, the
  // full labels are kept.
  std::string wide = render_terminal(testing::sample_fleet(), 53, false);
  EXPECT_EQ(wide.substr(0, wide.find('\n')), "HOST   disk-io-scheduler  hba-firmware  samba-version")
      << "exactly as wide as the terminal still fits";
}

TEST(TerminalView, ColoursCellsAndCounts) {
  std::string out = render_terminal(testing::sample_fleet(), 100, true);
  // Colour codes wrap the already padded cell text, so the spaces sit inside the codes and the
  // columns stay aligned.
  EXPECT_NE(out.find("stor1  \x1b[32mPASS             \x1b[0m  \x1b[31mFAIL*       \x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("FAIL             : \x1b[31m1\x1b[0m\n"), std::string::npos);
  // Without colour, no escape byte appears anywhere in the view.
  EXPECT_EQ(render_terminal(testing::sample_fleet(), 100, false).find('\x1b'), std::string::npos);
}

// An audited host's texts could set the title, clear the screen or forge
// lines; on a terminal they show escaped, while the view's own colours stay.
TEST(TerminalView, HostTextsAreEscapedForATerminal) {
  Fleet fleet = testing::sample_fleet();
  const std::string title = "\x1b]0;owned\x07";
  fleet.hosts[0].name += title;
  fleet.hosts[1].cells[0]->result.output += "\x1b[2J";
  fleet.findings[0].output += "\r\x1b[32mPASS";
  fleet.findings[0].suggestion += "\xc2\x9b";
  fleet.drift[0].groups[0].hosts[0] += "\x7f";
  fleet.hosts[3].error->reason += "\x1b]52;c;AAAA\x07";
  // Rendering with colour on shows that escaping the inputs leaves the escape codes the view adds
  // itself intact.
  std::string out = render_terminal(terminal_safe_fleet(fleet), 100, true);
  for (const char* raw : {"\x1b]", "\x1b[2J", "\r", "\x07", "\x7f", "\xc2\x9b"})
    EXPECT_EQ(out.find(raw), std::string::npos) << "raw " << ::testing::PrintToString(std::string(raw));
  // A host name is compared with visible_name of the injected text, not with escape_visible, since
  // host names take that form.
  EXPECT_NE(out.find(visible_name(title)), std::string::npos) << "a host name in its one visible form";
  EXPECT_NE(out.find("\x1b[31mFAIL*"), std::string::npos) << "the view's own colour";
  // Without the escaping the same fleet reaches the view raw.
  EXPECT_NE(render_terminal(fleet, 100, true).find(title), std::string::npos);
}

// Bidirectional controls reorder what a line seems to say, and a literal
// "\x1b" must not read like an escaped ESC; the waiver file's texts count too.
TEST(TerminalView, BidiBackslashAndWaiverTextsAreEscaped) {
  Fleet fleet = testing::sample_fleet();
  fleet.hosts[0].name += "\xe2\x80\xae" "LIAF";
  fleet.findings[0].output += "a\\x1b[2J b\xe2\x80\xa8" "c";
  fleet.hosts[3].error->reason += "\xff";
  for (auto& w : fleet.waivers) w.waiver.reason += "\x1b[8m\xe2\x81\xa6";
  std::string out = render_terminal(terminal_safe_fleet(fleet), 100, false);
  for (const char* raw : {"\xe2\x80\xae", "\xe2\x80\xa8", "\xe2\x81\xa6", "\x1b", "\xff"})
    EXPECT_EQ(out.find(raw), std::string::npos) << "raw " << ::testing::PrintToString(std::string(raw));
  EXPECT_NE(out.find("\\u202ELIAF"), std::string::npos) << "a host name in its one visible form";
  // A typed backslash is doubled, so typed text cannot look like an escape that the view itself
  // produced.
  EXPECT_NE(out.find("a\\\\x1b[2J b\\u2028c"), std::string::npos) << "the backslash doubled";
  EXPECT_NE(out.find("\\xff"), std::string::npos);
  // Waiver reasons come from the waiver file and are escaped like host texts.
  EXPECT_NE(out.find("old ticket\\x1b[8m\\u2066"), std::string::npos) << "waiver reason";
}

TEST(TerminalView, WidthOfTheTerminalThroughThePlatform) {
  FakePlatform fake;
  fake.terminal = true;
  // On a terminal without COLUMNS set, the width comes from the fake platform's column count.
  fake.columns = 132;
  ScopedPlatform scope(fake);
  EXPECT_EQ(terminal_width(), 132u);
  fake.columns.reset();
  EXPECT_EQ(terminal_width(), 100u) << "a terminal that does not say";
  fake.terminal = false;
  fake.columns = 132;
  // Once stdout is not a terminal, a known column count is ignored and the default of 100 is
  // returned.
  EXPECT_EQ(terminal_width(), 100u) << "not a terminal";
}

TEST(TerminalView, Width) {
  struct Case {
    const char* columns;
    bool terminal;
    std::size_t width;
  } cases[] = {{"132", false, 132}, {" 80\n", false, 80}, {"0", false, 100}, {"wide", false, 100}, {nullptr, false, 100}};
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.terminal = c.terminal;
    if (c.columns != nullptr) fake.set_env("COLUMNS", c.columns);
    ScopedPlatform scope(fake);
    EXPECT_EQ(terminal_width(), c.width) << (c.columns ? c.columns : "unset");
  }
}

}  // namespace
}  // namespace corvane::report

namespace corvane::report {
namespace {

TEST(TerminalView, SelfNamedHostsAndTheRunsOfAConflict) {
  // nodeB's conflict puts its error in the matrix, both of its runs among the dropped runs, and
  // its results only under the conflicting runs. The drift groups have one host each, and neither
  // is marked as minority.
  EXPECT_EQ(render_terminal(testing::self_named_fleet(), 100, false),
            "HOST   hba-firmware\n"
            "nodeA  PASS        \n"
            "nodeB  not audited (conflict): conflicting documents: combined.tsv, combined.tsv\n"
            "nodeC  FAIL        \n"
            "\n"
            "Self-named hosts (no collector name binds their input):\n"
            "  nodeA: named by its document in combined.tsv\n"
            "  nodeB: named by its document in combined.tsv\n"
            "\n"
            "Dropped runs:\n"
            "  nodeB: dropped combined.tsv (conflicting documents: none is counted)\n"
            "  nodeB: dropped combined.tsv (conflicting documents: none is counted)\n"
            "  nodeC: dropped combined.tsv (a self-named document; nodeC.json is bound to the host)\n"
            "\n"
            "Conflicting runs (the host is not audited; these results count nowhere):\n"
            "  nodeB: combined.tsv (byte 812)\n"
            "    hba-firmware FAIL\n"
            "      firmware 15\n"
            "      \u21b3 Suggestion: fix it\n"
            "  nodeB: combined.tsv (byte 1624)\n"
            "    hba-firmware PASS\n"
            "      firmware 16\n"
            "\n"
            "Findings:\n"
            "hba-firmware FAIL on 1 host: nodeC\n"
            "    firmware 15\n"
            "    \u21b3 Suggestion: fix it\n"
            "\n"
            "Drift:\n"
            "hba-firmware\n"
            "  1 host: nodeA\n"
            "      firmware 16\n"
            "  1 host: nodeC\n"
            "      firmware 15\n"
            "\n"
            "===== FLEET SUMMARY =====\n"
            "Hosts            : 3\n"
            "Not audited      : 1\n"
            "Checks           : 1\n"
            "PASS             : 1\n"
            "FAIL             : 1\n"
            "WARN             : 0\n"
            "Waived           : 0\n"
            "Drifting checks  : 1\n"
            "=========================\n");
}

TEST(TerminalView, TextsOfAConflictingRunAreEscaped) {
  Fleet f = testing::self_named_fleet();
  ConflictingRun& c = f.hosts[1].conflicting[0];
  c.source.file = "comb\x1b[2Jined.tsv";
  c.source.origin_host = "n\u202eB";
  c.error = NodeError{"failed", "boom\x07"};
  c.results[0].output = "fw\x1b]0;x\x07";
  std::string view = render_terminal(terminal_safe_fleet(f), 100, false);
  // Every text of a conflicting run (file, the named host, the error and the result output) must
  // come out escaped.
  for (const char* raw : {"\x1b", "\x07", "\u202e"}) EXPECT_EQ(view.find(raw), std::string::npos);
  for (const char* shown : {"comb\\x1b[2Jined.tsv", "n\\u202eB", "boom\\x07", "fw\\x1b]0;x\\x07"})
    EXPECT_NE(view.find(shown), std::string::npos) << shown;
}

// A line per run that did not end, and per earlier run that did not,
// above the summary; their texts escaped on a terminal like any other.
TEST(TerminalView, IncompleteRunsHaveALineEach) {
  // Both the earlier incomplete run from history and the current ones are listed, with a blank
  // line before the summary. The marker and problem texts are escaped like any other input.
  std::string out = render_terminal(terminal_safe_fleet(testing::incomplete_fleet()), 100, false);
  EXPECT_NE(out.find("\nIncomplete earlier run: res/20250130T012000Z (2025-01-30T01:20:00Z): it did not end; "
                     "the hosts it lacks were not audited\n"
                     "Incomplete run: res/<blink>\\x1b[2J&\"'/.incomplete: the run did not end "
                     "(started 2025-01-31T09:15:00Z, 4 hosts)\n"
                     "Incomplete run: res/other/.incomplete: the run did not end (its marker cannot be read: "
                     "not a JSON object <i>\\x1b]0;x\\x07)\n\n===== FLEET SUMMARY"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  std::string complete = render_terminal(testing::sample_fleet_with_history(), 100, false);
  // A fleet with no runs that failed to end has no incomplete line at all.
  EXPECT_EQ(complete.find("Incomplete"), std::string::npos);
}

}  // namespace
}  // namespace corvane::report
