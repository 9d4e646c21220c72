// corvane-report --history over the real audit's reports of fixture hosts
// across several runs, as the Ansible run keeps them (one directory per run)
// and as the timer keeps them (one host's report files): a planted fault
// appears, persists, is fixed and returns.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report_fixture_fleet.h"
#include "test_support.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

// The runs, oldest first: stor1's controller firmware by run (the fault is
// firmware 15), stor3's SSD always on the wrong scheduler, stor2 unreachable
// in the third run.
constexpr const char* kRuns[] = {"20250101T000000Z", "20250102T000000Z", "20250103T000000Z", "20250104T000000Z",
                                 "20250105T000000Z"};
constexpr const char* kFirmware[] = {"16.00.01.00", "15.00.00.00", "15.00.00.00", "16.00.01.00", "15.00.00.00"};
constexpr std::int64_t kFirstRun = 1735689600;  // 2025-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

class ReportHistoryHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-history-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) remove_tree(dir_);
  }
  ProgramRun report(std::vector<std::string> args) {
    args.insert(args.begin(), CORVANE_REPORT_BIN);
    return run_program(args, {"PATH=/usr/bin:/bin", "NO_COLOR=1"}, dir_, 60);
  }
  static void set_mtime(const std::string& path, std::int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  std::string dir_;
};

TEST_F(ReportHistoryHostTest, AFaultAppearsPersistsIsFixedAndReturns) {
  const std::string results = dir_ + "/results";
  for (std::size_t i = 0; i < std::size(kRuns); ++i) {
    std::string run = results + "/" + kRuns[i];
    make_dirs(run);
    for (Node n : {Node{"stor1", kFirmware[i]}, Node{"stor2"}, Node{"stor3", "16.00.01.00", "mq-deadline"}}) {
      if (n.name == "stor2" && i == 2) {
        write_whole(run + "/stor2.error.json", R"({"host": "stor2", "error": "ssh: connect to host stor2 port 22: timed out", "stage": "timeout"})");
        continue;
      }
      FixtureHost host;
      ceph_node(host, n);
      ASSERT_EQ(audit_to_table(host, n.name, run), "");
      // The files' own times say nothing: the run directory's name orders.
      set_mtime(run + "/" + n.name + ".tsv", kFirstRun + 100 * kDay - static_cast<std::int64_t>(i) * kDay);
    }
  }
  const std::string current = results + "/" + kRuns[4];

  // The current run is in the history directory too: it is left out there.
  ProgramRun json = report({"-f", "json", "--history", results, "--prometheus", dir_ + "/fleet.prom", current});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  const auto& history = doc["history"];
  EXPECT_EQ(history["left_out"], 1);
  ASSERT_EQ(history["runs"].size(), 5u);
  std::vector<int> fail, warn, not_audited;
  for (const auto& r : history["runs"]) {
    fail.push_back(r["fail"]);
    warn.push_back(r["warn"]);
    not_audited.push_back(r["not_audited"]);
  }
  EXPECT_EQ(fail, (std::vector<int>{0, 1, 1, 0, 1}));
  EXPECT_EQ(not_audited, (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(warn[0], warn[4]) << "stor3's scheduler WARN in every run";
  EXPECT_EQ(history["runs"][0]["source"], results + "/" + kRuns[0]);
  EXPECT_TRUE(history["runs"][4]["source"].is_null());

  std::map<std::string, nlohmann::json> by_finding;
  for (const auto& f : history["findings"]) by_finding[f["host"].get<std::string>() + " " + f["check_id"].get<std::string>()] = f;
  // Back after a fix: since the current run, three changes, flapping.
  const auto& firmware = by_finding["stor1 hba-firmware"];
  EXPECT_EQ(firmware["status"], "FAIL");
  EXPECT_EQ(firmware["since"], "2025-01-05T00:00:00Z");
  EXPECT_EQ(firmware["runs"], 1);
  EXPECT_EQ(firmware["last_pass"], "2025-01-04T00:00:00Z");
  EXPECT_EQ(firmware["changes"], 3);
  EXPECT_EQ(firmware["flapping"], true);
  // Standing since the first run.
  const auto& scheduler = by_finding["stor3 disk-io-scheduler"];
  EXPECT_EQ(scheduler["since"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(scheduler["runs"], 5);
  EXPECT_TRUE(scheduler["last_pass"].is_null());
  EXPECT_EQ(scheduler["flapping"], false);

  std::string prom = read_whole(dir_ + "/fleet.prom");
  EXPECT_THAT(prom, HasSubstr("corvane_audit_finding_since_timestamp_seconds{host=\"stor1\",check_id=\"hba-firmware\"} " +
                              std::to_string(kFirstRun + 4 * kDay) + ".000000000\n"));
  EXPECT_THAT(prom, HasSubstr("corvane_audit_finding_since_timestamp_seconds{host=\"stor3\",check_id=\"disk-io-scheduler\"} " +
                              std::to_string(kFirstRun) + ".000000000\n"));
  ProgramRun check = run_program({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", dir_ + "/fleet.prom"},
                                 current_environment(), "/");
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The terminal view says the same; runs given one by one are the same history.
  std::vector<std::string> args = {"--history", results + "/" + kRuns[2], "--history", results + "/" + kRuns[0],
                                   "--history", results + "/" + kRuns[1], "--history", results + "/" + kRuns[3], current};
  ProgramRun view = report(args);
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_THAT(view.out, HasSubstr("    since 2025-01-05T00:00:00Z on stor1 (1 run; last passed 2025-01-04T00:00:00Z) "
                                  "FLAPPING: 3 status changes\n"));
  EXPECT_THAT(view.out, HasSubstr("    since 2025-01-01T00:00:00Z on stor3 (5 runs; no pass seen)\n"));

  // A bad document in the history stops the run, unless --keep-going makes
  // it its host's run not audited (which breaks no streak).
  write_whole(results + "/" + kRuns[1] + "/stor3.tsv", "not a report\n");
  ProgramRun bad = report({"--history", results, current});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr(kRuns[1] + std::string("/stor3.tsv")));
  ProgramRun kept = report({"-f", "json", "--keep-going", "--history", results, current});
  EXPECT_EQ(kept.status, 0) << kept.err;
  auto kept_doc = nlohmann::json::parse(kept.out);
  for (const auto& f : kept_doc["history"]["findings"]) {
    if (f["host"] == "stor3") {
      EXPECT_EQ(f["not_audited"], 1) << f.dump();
    }
  }
}

TEST_F(ReportHistoryHostTest, OneHostsReportsAsTheTimerKeepsThem) {
  // The timer's state directory: default report names, ordered by their
  // modification times (a name may carry the time of a wrong clock).
  const std::string state = dir_ + "/state";
  make_dirs(state);
  std::string newest;
  for (std::size_t i = 0; i < std::size(kRuns); ++i) {
    FixtureHost host;
    ceph_node(host, Node{"stor1", kFirmware[i]});
    RunResult r = host.run({"ceph", "-o", "report.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    newest = state + "/audit-2099010" + std::to_string(9 - i) + "-000000.tsv";
    write_whole(newest, host.read_work_file("report.tsv"));
    set_mtime(newest, kFirstRun + static_cast<std::int64_t>(i) * kDay);
  }
  ProgramRun json = report({"-f", "json", "--host", "stor1", "--history", state, newest});
  ASSERT_EQ(json.status, 0) << json.err;
  auto history = nlohmann::json::parse(json.out)["history"];
  EXPECT_EQ(history["runs"].size(), 5u);
  EXPECT_EQ(history["left_out"], 1) << "the current report is in the state directory too";
  ASSERT_EQ(history["findings"].size(), 1u) << history.dump();
  EXPECT_EQ(history["findings"][0]["check_id"], "hba-firmware");
  EXPECT_EQ(history["findings"][0]["since"], "2025-01-05T00:00:00Z");
  EXPECT_EQ(history["findings"][0]["changes"], 3);
}

// A node's JSON document with one check at this status, as its own
// machine would print it.
std::string node_doc(const std::string& host, const std::string& status, const std::string& stamp) {
  return "{\"timestamp\": \"" + stamp + "\", \"results\": [{\"check_id\": \"hba-firmware\", \"status\": \"" + status +
         "\", \"output\": \"Controller /c0 firmware\", \"suggestion\": \"\", \"timestamp\": \"" + stamp +
         "\", \"origin_host\": \"" + host + "\"}]}\n";
}

TEST_F(ReportHistoryHostTest, FutureRunsAndDocumentsForOtherHostsLeaveAStreakAlone) {
  // stor1 passed in the first run and has failed since; stor2 always passes.
  const std::string results = dir_ + "/results";
  auto put = [&](const std::string& run, const std::string& status, std::int64_t day) {
    make_dirs(run);
    const std::string stamp = std::string(kRuns[day]).substr(0, 4) + "-01-0" + std::to_string(day + 1) + "T00:00:00Z";
    write_whole(run + "/stor1.json", node_doc("stor1", status, stamp));
    write_whole(run + "/stor2.json", node_doc("stor2", "PASS", stamp));
    for (const char* f : {"/stor1.json", "/stor2.json"}) set_mtime(run + f, kFirstRun + day * kDay);
  };
  put(results + "/" + kRuns[0], "PASS", 0);
  put(results + "/" + kRuns[1], "FAIL", 1);
  put(results + "/" + kRuns[3], "FAIL", 3);
  const std::string current = results + "/" + kRuns[4];
  put(current, "FAIL", 4);
  // Thirty runs dated in the future beside the real ones, every one a pass.
  for (int i = 1; i <= 30; ++i) put(results + fmt::format("/2099{:02}{:02}T000000Z", 1 + i / 28, 1 + i % 28), "PASS", 0);
  // The third run was collected by hand into a plain directory: stor2's file
  // also holds a passing document in stor1's name, newer than stor1's file.
  const std::string loose = dir_ + "/by-hand";
  put(loose, "FAIL", 2);
  write_whole(loose + "/stor2.json", node_doc("stor2", "PASS", "2025-01-03T00:00:00Z") +
                                         node_doc("stor1", "PASS", "2025-01-03T00:00:00Z"));
  set_mtime(loose + "/stor2.json", kFirstRun + 2 * kDay + 60);
  // In the fourth run an inventory host with a default report name wrote
  // a passing document in stor1's name.
  write_whole(results + "/" + kRuns[3] + "/audit-20250104-000000.json", node_doc("stor1", "PASS", "2025-01-04T00:00:00Z"));
  // And a file of that name alone in a directory is a run of its own (as
  // the timer keeps them); without --host it names no host that the current
  // run binds.
  const std::string alone = dir_ + "/alone";
  make_dirs(alone);
  write_whole(alone + "/audit-20250103-120000.json", node_doc("stor1", "PASS", "2025-01-03T12:00:00Z"));
  set_mtime(alone + "/audit-20250103-120000.json", kFirstRun + 2 * kDay + kDay / 2);

  ProgramRun stopped = report({"--history", results, "--history", loose, current});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_THAT(stopped.err, HasSubstr(loose + "/stor2.json: line 2 (byte " +
                                     std::to_string(node_doc("stor2", "PASS", "2025-01-03T00:00:00Z").size()) +
                                     "): a second document in the input of stor2: one input speaks for one host (a remote audit's combined output is read from a .tsv file or standard input)\n"));

  ProgramRun json =
      report({"-f", "json", "--keep-going", "--history", results, "--history", loose, "--history", alone, current});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto history = nlohmann::json::parse(json.out)["history"];
  EXPECT_EQ(history["left_out"], 31) << "the thirty future runs and the current one";
  std::vector<std::string> times;
  for (const auto& r : history["runs"]) times.push_back(r["time"]);
  EXPECT_EQ(times, (std::vector<std::string>{"2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z", "2025-01-03T00:01:00Z",
                                             "2025-01-03T12:00:00Z", "2025-01-04T00:00:00Z", "2025-01-05T00:00:00Z"}));
  EXPECT_EQ(history["runs"][2]["not_audited"], 1) << "stor2's file of two documents is bad input of stor2 alone";
  EXPECT_EQ(history["runs"][3]["hosts"], 0) << "the lone self-named document speaks for no bound host";
  EXPECT_EQ(history["runs"][4]["hosts"], 2) << "the self-named document adds no host";
  EXPECT_EQ(history["runs"][4]["not_audited"], 0) << "nor makes stor1 a conflict";
  ASSERT_EQ(history["findings"].size(), 1u) << history.dump();
  const auto& f = history["findings"][0];
  EXPECT_EQ(f["host"], "stor1");
  EXPECT_EQ(f["since"], "2025-01-02T00:00:00Z");
  EXPECT_EQ(f["runs"], 4);
  EXPECT_EQ(f["not_audited"], 1) << "the run without stor1 breaks no streak";
  EXPECT_EQ(f["last_pass"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(f["changes"], 1);
}

}  // namespace
}  // namespace corvane::testing
