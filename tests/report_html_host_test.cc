// The fleet page in a real browser: headless Chromium loads pages made by
// corvane-report from real audit runs on fixture hosts, and from a hostile
// fleet whose outputs hold markup and scripts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report_fixture_fleet.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs real audits on fixture hosts into a per-test temporary directory, turns them into one HTML
// page with corvane-report, and checks that page in headless Chromium. The tests are skipped
// unless fixture hosts are supported and the Chromium binary is executable. Each test writes its
// input first: audit() for nodes, write_whole() for error records, or per-run directories for
// history. Only then does it call page(), which runs the report and the browser with a JavaScript
// probe. page() checks the browser's requests, log, console and exceptions for every test, and
// hands back the probe's JSON for the test's own expectations. dir_ is the only state the members
// share; SetUp creates it and TearDown removes it.
constexpr const char* kChromium = "/usr/bin/chromium";

class ReportHtmlHostTest : public ::testing::Test {
 protected:
  // Both skips come before mkdtemp, so a skipped test leaves dir_ empty. mkdtemp rewrites the
  // trailing XXXXXX in place, which is why the writable tmpl.data() buffer is passed.
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed: browser tests skipped";
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-html-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    make_dirs(dir_ + "/runs");
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped or mkdtemp failed, so no tree is removed then.
    if (!dir_.empty()) remove_tree(dir_);
  }

  // A fresh FixtureHost per node keeps nodes from sharing state. An ASSERT here only returns from
  // this helper, so callers test HasFatalFailure() afterwards.
  void audit(const Node& node) {
    FixtureHost host;
    ceph_node(host, node);
    // An empty string means the audit wrote its table; any other text is shown as the failure.
    ASSERT_EQ(audit_to_table(host, node.name, dir_ + "/runs"), "");
  }

  // corvane-report --html over the runs, then the page in the browser.
  nlohmann::json page(std::vector<std::string> extra = {}, const std::string& probe = "html_page_probe.js",
                      const std::string& runs = "runs") {
    // The argument order is the HTML target, then any extra flags, then the input directory last.
    std::vector<std::string> argv = {CORVANE_REPORT_BIN, "--html", dir_ + "/fleet.html"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir_ + "/" + runs);
    // The report runs with a fixed PATH and NO_COLOR, in dir_.
    ProgramRun report = run_program(argv, {"PATH=/usr/bin:/bin", "NO_COLOR=1"}, dir_);
    EXPECT_EQ(report.status, 0) << report.err;
    ProgramRun browser = run_program({"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/browser_page.py",
                                      dir_ + "/fleet.html", CORVANE_SOURCE_DIR "/tests/" + probe},
                                     current_environment(), dir_, 90);
    EXPECT_EQ(browser.status, 0) << browser.err;
    // With exceptions off, bad output yields a discarded value instead of throwing. Returning {}
    // gives null, so the callers' ASSERT_TRUE(p.is_object()) stops the test.
    auto seen = nlohmann::json::parse(browser.out, nullptr, false);
    EXPECT_FALSE(seen.is_discarded()) << browser.out;
    if (seen.is_discarded()) return {};
    // Nothing but the page itself was fetched, and nothing complained.
    EXPECT_THAT(seen["requests"].get<std::vector<std::string>>(), ElementsAre(seen["url"].get<std::string>()));
    EXPECT_THAT(seen["log"].get<std::vector<std::string>>(), IsEmpty());
    EXPECT_THAT(seen["console"].get<std::vector<std::string>>(), IsEmpty());
    EXPECT_THAT(seen["exceptions"].get<std::vector<std::string>>(), IsEmpty());
    // Only the probe's findings reach the test; the checks above hold for every page.
    return seen["probe"];
  }

  std::string dir_;
};

TEST_F(ReportHtmlHostTest, FixtureFleetPage) {
  // stor6 gets no audit, only the error record written next, so it stays unaudited.
  for (const auto& n : fleet()) audit(n);
  write_whole(dir_ + "/runs/stor6.error.json",
              R"({"host": "stor6", "error": "ssh: connect to host stor6 port 22: No route to host", "stage": "unreachable"})");
  // This catches an ASSERT that failed inside audit() for any node.
  if (HasFatalFailure()) return;
  nlohmann::json p = page();
  ASSERT_TRUE(p.is_object());

  auto checks = p["checks"].get<std::vector<std::string>>();
  ASSERT_EQ(checks.size(), 9u);
  // This is a position in the probe's check order, used to index a host's cells.
  auto column = [&](const std::string& id) { return std::find(checks.begin(), checks.end(), id) - checks.begin(); };
  auto cell = [&](const std::string& host, const std::string& id) {
    return p["matrix"][host]["cells"][column(id)].get<std::string>();
  };
  for (const char* host : {"stor1", "stor5"})
    EXPECT_EQ(p["matrix"][host]["cells"], nlohmann::json(std::vector<std::string>(9, "PASS"))) << host;
  EXPECT_EQ(cell("stor2", "hba-firmware"), "FAIL");
  EXPECT_EQ(cell("stor3", "disk-io-scheduler"), "WARN");
  EXPECT_EQ(cell("stor4", "ceph-tuned-adm"), "WARN");
  EXPECT_EQ(cell("stor4", "hba-firmware"), "PASS");
  EXPECT_EQ(p["matrix"]["stor2"]["findings"], "1");
  // An unaudited host has one cell holding its stage and error, not nine.
  EXPECT_EQ(p["matrix"]["stor6"]["cells"],
            nlohmann::json({"not audited (unreachable): ssh: connect to host stor6 port 22: No route to host"}));
  EXPECT_EQ(p["matrix"]["stor6"]["findings"], "–");

  // A cell opens its result: the host, check, status, output, suggestion, time.
  EXPECT_EQ(p["opened"].size(), 5u * 9u);
  auto opened = p["opened"]["stor2 hba-firmware"];
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(opened[0], "stor2");
  EXPECT_EQ(opened[1], "hba-firmware");
  EXPECT_EQ(opened[2], "FAIL");
  EXPECT_THAT(opened[3].get<std::string>(), HasSubstr("15.00.00.00"));
  EXPECT_THAT(opened[4].get<std::string>(), Not(IsEmpty()));
  EXPECT_THAT(opened[5].get<std::string>(), ::testing::MatchesRegex("20[0-9-]+T[0-9:.]+Z"));

  // The tiles agree with the matrix.
  std::size_t fail = 0, warn = 0, pass = 0;
  // Each comparison is a bool that adds 0 or 1. A total of 45 shows that every audited cell is one
  // of the three statuses.
  for (const auto& [host, row] : p["matrix"].items())
    for (const auto& c : row["cells"]) fail += c == "FAIL", warn += c == "WARN", pass += c == "PASS";
  EXPECT_EQ(fail + warn + pass, 5u * 9u);
  // Hosts counts all six, the unaudited one included, and notes it.
  EXPECT_EQ(p["tiles"]["Hosts"]["value"], "6");
  EXPECT_EQ(p["tiles"]["Hosts"]["note"], "1 not audited");
  EXPECT_EQ(p["tiles"]["Checks"]["value"], "9");
  EXPECT_EQ(p["tiles"]["FAIL"]["value"], std::to_string(fail));
  EXPECT_EQ(p["tiles"]["WARN"]["value"], std::to_string(warn));
  EXPECT_EQ(p["tiles"]["PASS"]["value"], std::to_string(pass));
  EXPECT_EQ(p["tiles"]["Audit versions"]["value"], "1");

  // Drift: each odd node is the minority of its check.
  std::map<std::string, std::string> minority;
  // Minority group texts are joined per check, so each HasSubstr below matches anywhere in them.
  for (const auto& d : p["drift"])
    for (const auto& g : d["groups"])
      if (g["minority"]) minority[d["check"]] += g["text"].get<std::string>();
  EXPECT_THAT(minority["hba-firmware"], HasSubstr("stor2 (1)"));
  EXPECT_THAT(minority["disk-io-scheduler"], HasSubstr("stor3 (1)"));
  EXPECT_THAT(minority["ceph-tuned-adm"], HasSubstr("stor4 (1)"));
  EXPECT_THAT(minority["samba-version"], HasSubstr("stor5 (1)"));
  EXPECT_THAT(minority["samba-version"], HasSubstr("4.18.6-102.cvn.el9"));

  // The style sheet and the script both ran under the policy.
  EXPECT_EQ(p["fail_background"], "rgb(255, 209, 207)");
  EXPECT_EQ(p["header_position"], "sticky");
  EXPECT_EQ(p["controls_shown"], true);
  EXPECT_EQ(p["order_by_name"], nlohmann::json({"stor1", "stor2", "stor3", "stor4", "stor5", "stor6"}));
  // The unaudited host first (its state is unknown), then by findings, ties by name.
  EXPECT_EQ(p["order_by_findings"], nlohmann::json({"stor6", "stor2", "stor3", "stor4", "stor1", "stor5"}));
  EXPECT_EQ(p["filter_fail"], nlohmann::json({"stor2"}));
  EXPECT_EQ(p["filter_name"], nlohmann::json({"stor1"}));
  // This reflects the probe's last filter, by name, which leaves stor1.
  EXPECT_EQ(p["shown"], "1 of 6 hosts shown");
}

TEST_F(ReportHtmlHostTest, HostileFleetStaysText) {
  const std::string script = "<script>window.pwned='script'</script>";
  const std::string img = "<img src=x onerror=\"window.pwned='img'\">";
  const std::string style = "</style><script>window.pwned='style'</script>";
  audit({"stor1"});
  // This node carries markup in its firmware, check and Samba fields.
  audit({"stor2", "15.00.00.00<img src=x onerror=window.pwned=2>", "kyber", "network-latency" + style, "4.18.6-101.cvn.el9" + script});
  // Here the host name itself is markup.
  audit({"<img src=x onerror=window.pwned=1>"});
  write_whole(dir_ + "/runs/down.error.json",
              nlohmann::json({{"host", script}, {"error", style + img}, {"stage", "failed"}}).dump());
  if (HasFatalFailure()) return;
  nlohmann::json p = page();
  ASSERT_TRUE(p.is_object());

  // Nothing of theirs ran or became an element; the page's own code did.
  EXPECT_TRUE(p["pwned"].is_null()) << p["pwned"];
  // One script, the page's own; none of the injected ones became elements.
  EXPECT_EQ(p["scripts"], 1);
  EXPECT_EQ(p["images"], 0);
  // The ids are exactly the page's own elements, in document order.
  EXPECT_EQ(p["elements_with_ids"], nlohmann::json({"summary", "matrix-section", "controls", "filter-host",
                                                    "filter-status", "sort", "shown", "matrix", "findings", "drift",
                                                    "results"}));
  EXPECT_EQ(p["controls_shown"], true);
  EXPECT_EQ(p["fail_background"], "rgb(255, 209, 207)");
  // Host names, reasons and outputs read as the very text the hosts gave.
  EXPECT_TRUE(p["matrix"].contains("<img src=x onerror=window.pwned=1>"));
  // The record is its file's host; the name it gives itself shows as text.
  EXPECT_EQ(p["matrix"]["down"]["cells"], nlohmann::json({"not audited (failed): " + style + img}));
  std::string text = p["body_text"];
  // Injected strings appear verbatim in the body text, so they were escaped, not dropped.
  for (const std::string& s : {std::string("15.00.00.00<img src=x onerror=window.pwned=2>"), "network-latency" + style,
                               "4.18.6-101.cvn.el9" + script, "its document names it " + script})
    EXPECT_THAT(text, HasSubstr(s));
}

TEST_F(ReportHtmlHostTest, HistoryChartAndMarks) {
  // Four runs: stor2's firmware fault comes, goes and comes back (three
  // changes: flapping); stor3's scheduler WARN stands throughout.
  const char* runs[] = {"20250101T000000Z", "20250102T000000Z", "20250103T000000Z", "20250104T000000Z"};
  const char* firmware[] = {"16.00.01.00", "15.00.00.00", "16.00.01.00", "15.00.00.00"};
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    // Each run has its own directory under results, named by its timestamp.
    std::string dir = dir_ + "/results/" + runs[i];
    make_dirs(dir);
    for (Node n : {Node{"stor2", firmware[i]}, Node{"stor3", "16.00.01.00", "mq-deadline"}}) {
      FixtureHost host;
      ceph_node(host, n);
      ASSERT_EQ(audit_to_table(host, n.name, dir), "");
    }
  }
  // --history reads every run under results, and the last run is the current input.
  nlohmann::json p = page({"--history", dir_ + "/results"}, "html_history_probe.js", std::string("results/") + runs[3]);
  ASSERT_TRUE(p.is_object());
  ASSERT_TRUE(p["chart"].is_object()) << "the chart is drawn";
  EXPECT_GT(p["chart"]["width"], 300);
  EXPECT_GT(p["chart"]["height"], 80);
  EXPECT_EQ(p["keys"], nlohmann::json({"FAIL", "WARN", "waived", "not audited"}));
  ASSERT_EQ(p["lines"].size(), 4u);
  for (const auto& line : p["lines"]) {
    EXPECT_EQ(line["points"], 4) << line.dump();
    EXPECT_GT(line["length"], 0) << line.dump();
    EXPECT_NE(line["stroke"], "none") << "styled by the page's own style sheet under its policy: " << line.dump();
  }
  // FAIL went 0, 1, 0, 1: its line is higher (a smaller y) where it is 1.
  auto ys = p["lines"][0]["ys"].get<std::vector<int>>();
  EXPECT_EQ(p["lines"][0]["cls"], "cf");
  EXPECT_GT(ys[0], ys[1]);
  EXPECT_EQ(ys[0], ys[2]);
  EXPECT_EQ(ys[1], ys[3]);
  // circle_titles[1] is the second run, the first with stor2 failing.
  EXPECT_THAT(p["circle_titles"][1].get<std::string>(), HasSubstr("2025-01-02T00:00:00Z: 1 FAIL"));
  EXPECT_EQ(p["run_rows"], 4);
  EXPECT_EQ(p["nav"][0], "History");

  // stor2's FAIL started in the last run, 1 run; stor3's WARN has held since the first, 4 runs.
  EXPECT_THAT(p["since_in_findings"].get<std::vector<std::string>>(),
              ::testing::UnorderedElementsAre("since 2025-01-04T00:00:00Z (1 run)", "since 2025-01-01T00:00:00Z (4 runs)"));
  // Firmware 16, 15, 16, 15 gives PASS, FAIL, PASS, FAIL: three status changes.
  EXPECT_THAT(p["flapping_in_findings"].get<std::vector<std::string>>(), ElementsAre("flapping: 3 changes"));
  EXPECT_EQ(p["flapping_visible"], true);
  EXPECT_EQ(p["cells"]["stor2"]["title"], "since 2025-01-04T00:00:00Z (1 run)");
  // The cell shows its status followed by the flapping mark.
  EXPECT_EQ(p["cells"]["stor2"]["text"], "FAIL flapping");
  EXPECT_EQ(p["cells"]["stor3"]["title"], "since 2025-01-01T00:00:00Z (4 runs)");
  EXPECT_EQ(p["since_in_results"].size(), 2u);
}

}  // namespace
}  // namespace corvane::testing
