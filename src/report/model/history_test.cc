#include "report/model/history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "report/model/fleet_builder.h"
#include "report/model/choose_newest.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;

constexpr std::int64_t kNow = 2000;
UtcTime at_run(std::size_t i) { return UtcTime{1000 + 100 * static_cast<std::int64_t>(i), 0}; }

Status status_of(char c) { return c == 'P' ? Status::PASS : c == 'W' ? Status::WARN : Status::FAIL; }

// One earlier run of n1 (and of n2, always audited, so the run is never
// empty): P/W/F a status of hba-firmware, '-' n1 not audited, 'x' n1 not in
// the run, 'a' n1 audited without that check, 's' a self-named document
// passing in n1's name.
RunSet earlier(char c, std::int64_t t) {
  std::vector<HostRun> runs{run("n2", {result("hba-firmware", Status::PASS)}, t)};
  if (c == '-') {
    HostRun down = run("n1", {}, t);
    down.error = NodeError{"unreachable", "No route to host"};
    runs.push_back(down);
  } else if (c == 'a') {
    runs.push_back(run("n1", {result("swap-off", Status::PASS)}, t));
  } else if (c == 's') {
    runs.push_back(run("n1", {result("hba-firmware", Status::PASS)}, t, "audit-20250101-000000.json"));
    runs.back().source.self_named = true;
  } else if (c != 'x') {
    runs.push_back(run("n1", {result("hba-firmware", status_of(c))}, t));
  }
  return choose_newest(std::move(runs));
}

Fleet current(Status hba, const std::vector<Waiver>& waivers = {}) {
  return build_fleet(choose_newest({run("n1", {result("hba-firmware", hba), result("swap-off", Status::PASS)}, kNow),
                                    run("n2", {result("hba-firmware", Status::PASS)}, kNow)}),
                     std::nullopt, waivers, UtcTime{kNow, 0});
}

// The cell of a host and check.
const std::optional<Cell>& cell_of(const Fleet& f, std::size_t host, const std::string& check) {
  auto c = std::find(f.checks.begin(), f.checks.end(), check) - f.checks.begin();
  return f.hosts[host].cells.at(static_cast<std::size_t>(c));
}

Fleet folded(const std::string& history, Status now, const std::vector<Waiver>& waivers = {}) {
  Fleet fleet = current(now, waivers);
  HistoryFold fold(fleet, current_run_time(fleet));
  for (std::size_t i = 0; i < history.size(); ++i)
    fold.add(earlier(history[i], at_run(i).seconds), at_run(i), "run" + std::to_string(i), waivers);
  fold.finish(fleet);
  return fleet;
}

TEST(History, StreaksSinceAndFlapping) {
  struct Case {
    const char* history;  // oldest first
    Status now;
    int since;            // index of the streak's first run; -1: the current run
    std::size_t runs, not_audited;
    int last_pass;        // index, -1: none seen
    std::size_t changes;
  };
  const Case cases[] = {
      {"", Status::FAIL, -1, 1, 0, -1, 0},      // no history: the finding is new
      {"FFF", Status::FAIL, 0, 4, 0, -1, 0},    // it has stood through every run
      {"PFF", Status::FAIL, 1, 3, 0, 0, 1},     // began after a pass
      {"F-F", Status::FAIL, 0, 3, 1, -1, 0},    // a run that did not audit the host breaks nothing
      {"Fxa", Status::FAIL, 0, 2, 2, -1, 0},    // nor one without the host or without the check
      {"FsF", Status::FAIL, 0, 3, 1, -1, 0},    // nor a self-named pass in the name of a host bound now
      {"-FP", Status::FAIL, -1, 1, 0, 2, 2},    // fixed, then back
      {"WF", Status::FAIL, 1, 2, 0, -1, 1},     // WARN to FAIL is a change of status
      {"FP-", Status::WARN, -1, 1, 0, 1, 2},    // the gap before the streak is not in it
      {"FFPW", Status::FAIL, -1, 1, 0, 2, 3},   // three changes: flapping
      {"FPFP", Status::FAIL, -1, 1, 0, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.history);
    Fleet fleet = folded(c.history, c.now);
    const auto& cell = cell_of(fleet, 0, "hba-firmware");
    ASSERT_TRUE(cell && cell->streak);
    const Streak& s = *cell->streak;
    EXPECT_EQ(s.since, c.since < 0 ? (UtcTime{kNow, 0}) : at_run(static_cast<std::size_t>(c.since)));
    EXPECT_EQ(s.runs, c.runs);
    EXPECT_EQ(s.not_audited, c.not_audited);
    EXPECT_EQ(s.last_pass, c.last_pass < 0 ? std::nullopt : std::optional(at_run(static_cast<std::size_t>(c.last_pass))));
    EXPECT_EQ(s.changes, c.changes);
    EXPECT_EQ(s.flapping(), c.changes >= 3);
    // The finding group of the view carries the same history.
    ASSERT_EQ(fleet.findings.size(), 1u);
    EXPECT_EQ(fleet.findings[0].hosts[0].streak->since, s.since);
    // Only findings have a history: passing cells have none.
    EXPECT_FALSE(cell_of(fleet, 0, "swap-off")->streak);
    EXPECT_FALSE(cell_of(fleet, 1, "hba-firmware")->streak);
  }
}

TEST(History, SeriesPerRunAndWaiversAcrossRuns) {
  // The waiver holds through the second run and has expired by the third.
  std::vector<Waiver> waivers{testing::waiver("hba-firmware", "n*", "vendor update booked", at_run(1).seconds + 1)};
  Fleet fleet = folded("F-F", Status::FAIL, waivers);
  ASSERT_TRUE(fleet.history);
  const auto& runs = fleet.history->runs;
  ASSERT_EQ(runs.size(), 4u) << "three earlier runs and the current one";
  struct Expect {
    std::size_t hosts, not_audited, fail, waived;
  };
  const Expect expect[] = {{2, 0, 1, 1}, {2, 1, 0, 0}, {2, 0, 1, 0}, {2, 0, 1, 0}};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].hosts, expect[i].hosts);
    EXPECT_EQ(runs[i].not_audited, expect[i].not_audited);
    EXPECT_EQ(runs[i].fail, expect[i].fail);
    EXPECT_EQ(runs[i].waived, expect[i].waived);
  }
  EXPECT_EQ(runs[0].source, "run0");
  EXPECT_EQ(runs.back().source, "") << "the current run";
  EXPECT_EQ(runs.back().time, (UtcTime{kNow, 0}));

  // A finding waived now keeps the history it has.
  Fleet waived = folded("PFF", Status::FAIL, {testing::waiver("hba-firmware", "n1", "booked", kNow + 86400)});
  const auto& cell = cell_of(waived, 0, "hba-firmware");
  ASSERT_TRUE(cell->waiver);
  ASSERT_TRUE(cell->streak);
  EXPECT_EQ(cell->streak->since, at_run(1));
  EXPECT_EQ(cell->streak->runs, 3u);
  EXPECT_EQ(waived.history->runs.back().waived, 1u);
}

TEST(History, ASelfNamedHostKeepsItsSelfNamedRuns) {
  // Standard input without --host, as a pipe of one node's reports gives them.
  HostRun now = run("n1", {result("hba-firmware", Status::FAIL)}, kNow, "-");
  now.source.self_named = true;
  Fleet fleet = build_fleet(choose_newest({now}), std::nullopt, {}, UtcTime{kNow, 0});
  HistoryFold fold(fleet, current_run_time(fleet));
  fold.add(earlier('s', at_run(0).seconds), at_run(0), "run0", {});
  fold.finish(fleet);
  const auto& cell = cell_of(fleet, 0, "hba-firmware");
  ASSERT_TRUE(cell && cell->streak);
  EXPECT_EQ(cell->streak->last_pass, at_run(0));
  EXPECT_EQ(cell->streak->changes, 1u);
  EXPECT_EQ(fleet.history->runs[0].hosts, 2u);
}

TEST(History, OnlyOlderRunsAreTaken) {
  Fleet fleet = current(Status::FAIL);
  HistoryFold fold(fleet, current_run_time(fleet));
  EXPECT_EQ(current_run_time(fleet), (UtcTime{kNow, 0}));
  EXPECT_TRUE(fold.takes(UtcTime{kNow - 1, 0}));
  EXPECT_FALSE(fold.takes(UtcTime{kNow, 0})) << "the current run given again";
  EXPECT_FALSE(fold.takes(UtcTime{kNow + 1, 0}));
  fold.leave_out();
  fold.finish(fleet);
  EXPECT_EQ(fleet.history->left_out, 1u);
  EXPECT_EQ(fleet.history->runs.size(), 1u);
  // An empty view has no inputs: its run is the report's own time.
  Fleet empty = build_fleet(RunSet{}, std::nullopt, {}, UtcTime{5000, 0});
  EXPECT_EQ(current_run_time(empty), (UtcTime{5000, 0}));
}

// Folding a stored history through a reader: which runs are read, in what
// order, and what a run that cannot be read or stops the report does.
TEST(History, FoldingReadsEachOlderRunInTurn) {
  // Per earlier run: its time, and what reading it gives: a status of n1's
  // hba-firmware, 'u' unreadable (no hosts), 's' stop.
  struct Earlier {
    std::int64_t time;
    char read;
  };
  const struct {
    std::vector<Earlier> runs;
    bool folded;                       // fold_history's answer
    std::vector<std::size_t> read;     // the runs read, in order
    std::vector<std::int64_t> series;  // the series' times, the current run last; empty: no history
    std::size_t left_out;
    const char* what;
  } cases[] = {
      {{{1000, 'F'}, {1100, 'P'}, {1200, 'F'}}, true, {0, 1, 2}, {1000, 1100, 1200, kNow}, 0, "each run, oldest first"},
      {{{1000, 'F'}, {kNow, 'P'}, {kNow + 5, 'P'}}, true, {0}, {1000, kNow}, 2,
       "runs not older than the current one are left out unread"},
      {{{1000, 'F'}, {1100, 'u'}, {1200, 'F'}}, true, {0, 1, 2}, {1000, 1200, kNow}, 0,
       "a run that cannot be read is no point of the series, and the fold goes on"},
      {{{1000, 'F'}, {1100, 's'}, {1200, 'F'}}, false, {0, 1}, {}, 0, "a stop reads nothing further"},
      {{}, true, {}, {kNow}, 0, "no earlier run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fleet fleet = current(Status::FAIL);
    std::vector<EarlierRun> runs;
    for (std::size_t i = 0; i < c.runs.size(); ++i) runs.push_back({UtcTime{c.runs[i].time, 0}, "run" + std::to_string(i)});
    std::vector<std::size_t> read;
    auto reader = [&](std::size_t i) -> EarlierRead {
      read.push_back(i);
      char k = c.runs.at(i).read;
      if (k == 's') return {std::nullopt, true};
      if (k == 'u') return {std::nullopt, false};
      return {earlier(k, c.runs[i].time), false};
    };
    EXPECT_EQ(fold_history(fleet, runs, reader, {}), c.folded);
    EXPECT_EQ(read, c.read);
    if (c.series.empty()) {
      EXPECT_FALSE(fleet.history) << "a stopped fold leaves the fleet as it was";
      continue;
    }
    ASSERT_TRUE(fleet.history);
    std::vector<std::int64_t> series;
    for (const auto& p : fleet.history->runs) series.push_back(p.time.seconds);
    EXPECT_EQ(series, c.series);
    EXPECT_EQ(fleet.history->left_out, c.left_out);
    EXPECT_EQ(fleet.history->runs.front().source, c.runs.empty() ? "" : "run0");
  }
  // The runs read are folded: the streak of n1's finding runs through them.
  Fleet fleet = current(Status::FAIL);
  std::vector<EarlierRun> runs{{at_run(0), "run0"}, {at_run(1), "run1"}};
  const char statuses[] = {'P', 'F'};
  ASSERT_TRUE(fold_history(
      fleet, runs, [&](std::size_t i) -> EarlierRead { return {earlier(statuses[i], at_run(i).seconds), false}; }, {}));
  const auto& cell = cell_of(fleet, 0, "hba-firmware");
  ASSERT_TRUE(cell && cell->streak);
  EXPECT_EQ(cell->streak->since, at_run(1));
  EXPECT_EQ(cell->streak->last_pass, at_run(0));
}

// An earlier run that did not end is a point marked as such, its hosts it
// never audited counted as not audited (never as passed or absent); the
// current run's point follows the view.
TEST(History, AnInterruptedRunIsMarkedAndItsMissingHostsAreNotAudited) {
  Fleet fleet = testing::incomplete_fleet();
  ASSERT_TRUE(fleet.history);
  const auto& runs = fleet.history->runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].incomplete);
  EXPECT_EQ(runs[0].hosts, 2u);
  EXPECT_EQ(runs[0].not_audited, 1u);
  EXPECT_TRUE(runs[1].incomplete) << "the view holds runs that did not end";
  Fleet complete = testing::sample_fleet_with_history();
  for (const auto& r : complete.history->runs) EXPECT_FALSE(r.incomplete) << r.source;
  // stor2's WARN: the interrupted run is a gap in its streak, not a PASS.
  const auto& cell = fleet.hosts[1].cells[0];
  ASSERT_TRUE(cell && cell->streak);
  EXPECT_EQ(cell->streak->not_audited, 0u);
  EXPECT_FALSE(cell->streak->last_pass);
}

}  // namespace
}  // namespace corvane::report
