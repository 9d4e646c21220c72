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

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kChromium = "/usr/bin/chromium";

// A Debian storage node; the parameters are where the nodes of the fleet differ.
struct Node {
  std::string name;
  std::string sdb_scheduler = "[kyber] mq-deadline none\n";
  std::string cache_type = "write through\n";
  std::string samba = "2:4.17.12+dfsg-0+cvn1";
};

void storage_node(FixtureHost& host, const Node& node) {
  host.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  host.hide("/etc/udev/rules.d/99-ceph-write-through.rules");
  host.hide("/etc/ctdb/ctdb.conf");
  host.hide("/etc/sysconfig/ctdb");
  host.file("/lib/udev/rules.d/99-ceph-write-through.rules",
            "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"\n");
  host.file("/sys/class/scsi_disk/0:0:0:0/cache_type", node.cache_type);
  host.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0\n");
  host.file("/sys/block/sda/queue/rotational", "1\n");
  host.file("/sys/block/sda/queue/scheduler", "[mq-deadline] kyber bfq none\n");
  host.file("/sys/block/sdb/queue/rotational", "0\n");
  host.file("/sys/block/sdb/queue/scheduler", node.sdb_scheduler);
  host.file("/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  host.file("/etc/fstab", "UUID=8f3c-11 / ext4 errors=remount-ro 0 1\n");
  host.tool("swapon", "exit 0");
  host.tool("dpkg-query", "cat <<'EOF'\nii \tsamba\t" + node.samba + "\nEOF");
}

class ReportHtmlHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed: browser tests skipped";
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-html-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    make_dirs(dir_ + "/runs");
  }
  void TearDown() override {
    if (!dir_.empty()) remove_tree(dir_);
  }

  // The ceph group audit of one node, as a table-form report named after it.
  void audit(const Node& node) {
    FixtureHost host;
    storage_node(host, node);
    RunResult r = host.run({"ceph", "-o", "report.tsv"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    write_whole(dir_ + "/runs/" + node.name + ".tsv", host.read_work_file("report.tsv"));
  }

  // corvane-report --html over the runs, then the page in the browser.
  nlohmann::json page(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {CORVANE_REPORT_BIN, "--html", dir_ + "/fleet.html"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dir_ + "/runs");
    ProgramRun report = run_program(argv, {"PATH=/usr/bin:/bin", "NO_COLOR=1"}, dir_);
    EXPECT_EQ(report.status, 0) << report.err;
    ProgramRun browser = run_program({"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/browser_page.py",
                                      dir_ + "/fleet.html", CORVANE_SOURCE_DIR "/tests/html_page_probe.js"},
                                     current_environment(), dir_, 90);
    EXPECT_EQ(browser.status, 0) << browser.err;
    auto seen = nlohmann::json::parse(browser.out, nullptr, false);
    EXPECT_FALSE(seen.is_discarded()) << browser.out;
    if (seen.is_discarded()) return {};
    // Nothing but the page itself was fetched, and nothing complained.
    EXPECT_THAT(seen["requests"].get<std::vector<std::string>>(), ElementsAre(seen["url"].get<std::string>()));
    EXPECT_THAT(seen["log"].get<std::vector<std::string>>(), IsEmpty());
    EXPECT_THAT(seen["console"].get<std::vector<std::string>>(), IsEmpty());
    EXPECT_THAT(seen["exceptions"].get<std::vector<std::string>>(), IsEmpty());
    return seen["probe"];
  }

  std::string dir_;
};

TEST_F(ReportHtmlHostTest, FixtureFleetPage) {
  audit({"ceph-01"});
  audit({"ceph-02"});
  audit({"ceph-03", "[mq-deadline] kyber none\n"});
  audit({"ceph-04", "[kyber] mq-deadline none\n", "write back\n", "2:4.19.5+dfsg-1"});
  write_whole(dir_ + "/runs/ceph-05.error.json",
              R"({"host": "ceph-05", "error": "ssh: connect to host ceph-05 port 22: No route to host", "stage": "unreachable"})");
  if (HasFatalFailure()) return;
  nlohmann::json p = page();
  ASSERT_TRUE(p.is_object());

  auto checks = p["checks"].get<std::vector<std::string>>();
  ASSERT_EQ(checks.size(), 9u);
  auto column = [&](const std::string& id) { return std::find(checks.begin(), checks.end(), id) - checks.begin(); };
  auto cell = [&](const std::string& host, const std::string& id) {
    return p["matrix"][host]["cells"][column(id)].get<std::string>();
  };
  EXPECT_EQ(cell("ceph-01", "disk-io-scheduler"), "PASS");
  EXPECT_EQ(cell("ceph-03", "disk-io-scheduler"), "WARN");
  EXPECT_EQ(cell("ceph-04", "write_cache_check"), "FAIL");
  EXPECT_EQ(cell("ceph-01", "write_cache_check"), "PASS");
  EXPECT_EQ(p["matrix"]["ceph-05"]["cells"][0], "not audited (unreachable): ssh: connect to host ceph-05 port 22: No route to host");
  EXPECT_EQ(p["matrix"]["ceph-05"]["findings"], "–");

  // A cell opens its result: the host, check, status, output and time.
  auto opened = p["opened"]["ceph-03 disk-io-scheduler"];
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(opened[0], "ceph-03");
  EXPECT_EQ(opened[2], "WARN");
  EXPECT_THAT(opened[3].get<std::string>(), HasSubstr("sdb uses mq-deadline (expected kyber)"));
  EXPECT_THAT(opened[5].get<std::string>(), ::testing::MatchesRegex("20[0-9-]+T[0-9:.]+Z"));
  EXPECT_EQ(p["opened"].size(), 4u * 9u);

  // Tiles agree with the matrix.
  std::size_t fail = 0, warn = 0, pass = 0;
  for (const auto& [host, row] : p["matrix"].items())
    for (const auto& c : row["cells"]) fail += c == "FAIL", warn += c == "WARN", pass += c == "PASS";
  EXPECT_EQ(p["tiles"]["Hosts"]["value"], "5");
  EXPECT_EQ(p["tiles"]["Hosts"]["note"], "1 not audited");
  EXPECT_EQ(p["tiles"]["Checks"]["value"], "9");
  EXPECT_EQ(p["tiles"]["FAIL"]["value"], std::to_string(fail));
  EXPECT_EQ(p["tiles"]["WARN"]["value"], std::to_string(warn));
  EXPECT_EQ(p["tiles"]["PASS"]["value"], std::to_string(pass));
  EXPECT_EQ(fail + warn + pass, 4u * 9u);
  EXPECT_THAT(p["tiles"]["Audit versions"]["note"].get<std::string>(), Not(IsEmpty()));

  // Drift: the odd scheduler, cache and Samba build are the minorities.
  std::map<std::string, std::vector<std::string>> minorities;
  for (const auto& d : p["drift"])
    for (const auto& g : d["groups"])
      if (g["minority"]) minorities[d["check"]].push_back(g["text"]);
  ASSERT_EQ(minorities["disk-io-scheduler"].size(), 1u);
  EXPECT_THAT(minorities["disk-io-scheduler"][0], HasSubstr("ceph-03"));
  ASSERT_EQ(minorities["samba-version"].size(), 1u);
  EXPECT_THAT(minorities["samba-version"][0], HasSubstr("ceph-04"));
  EXPECT_THAT(minorities["samba-version"][0], HasSubstr("4.19.5"));

  // The style sheet and the script both ran under the policy.
  EXPECT_EQ(p["fail_background"], "rgb(255, 209, 207)");
  EXPECT_EQ(p["header_position"], "sticky");
  EXPECT_EQ(p["controls_shown"], true);
  EXPECT_EQ(p["order_by_name"], nlohmann::json({"ceph-01", "ceph-02", "ceph-03", "ceph-04", "ceph-05"}));
  // Unaudited first (unknown state), then by findings, ties by name.
  auto by_findings = p["order_by_findings"].get<std::vector<std::string>>();
  ASSERT_EQ(by_findings.size(), 5u);
  EXPECT_EQ(by_findings[0], "ceph-05");
  EXPECT_EQ(by_findings[1], "ceph-04");
  EXPECT_EQ(p["filter_fail"], nlohmann::json({"ceph-04"}));
  EXPECT_EQ(p["filter_name"], nlohmann::json({"ceph-01"}));
  EXPECT_EQ(p["shown"], "1 of 5 hosts shown");
}

TEST_F(ReportHtmlHostTest, HostileFleetStaysText) {
  const std::string script = "<script>window.pwned='script'</script>";
  const std::string img = "<img src=x onerror=\"window.pwned='img'\">";
  const std::string style = "</style><style>body{display:none}</style>";
  audit({"ceph-01"});
  audit({"ceph-02", "[kyber] mq-deadline none\n", "write back " + img + "\n", "2:4.17.12" + script});
  audit({"<img src=x onerror=window.pwned=1>", "[kyber] mq-deadline none\n", style + "\n"});
  write_whole(dir_ + "/runs/down.error.json",
              nlohmann::json({{"host", script}, {"error", style + img}, {"stage", "failed"}}).dump());
  if (HasFatalFailure()) return;
  nlohmann::json p = page();
  ASSERT_TRUE(p.is_object());

  EXPECT_TRUE(p["pwned"].is_null()) << p["pwned"];
  EXPECT_EQ(p["scripts"], 1);
  EXPECT_EQ(p["images"], 0);
  EXPECT_EQ(p["controls_shown"], true);
  EXPECT_EQ(p["fail_background"], "rgb(255, 209, 207)");
  // Host names and outputs appear as the very text the hosts gave.
  EXPECT_TRUE(p["matrix"].contains("<img src=x onerror=window.pwned=1>"));
  EXPECT_TRUE(p["matrix"].contains(script));
  EXPECT_THAT(p["matrix"][script]["cells"][0].get<std::string>(), HasSubstr(style + img));
  std::string text = p["body_text"];
  EXPECT_THAT(text, HasSubstr("2:4.17.12" + script));
  EXPECT_THAT(text, HasSubstr("write back " + img));
  EXPECT_THAT(text, HasSubstr(style));
  // No element came from the hosts' texts.
  EXPECT_EQ(p["elements_with_ids"], nlohmann::json({"summary", "matrix-section", "controls", "filter-host",
                                                    "filter-status", "sort", "shown", "matrix", "findings", "drift",
                                                    "results"}));
}

}  // namespace
}  // namespace corvane::testing
