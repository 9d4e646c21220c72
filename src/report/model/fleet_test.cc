/*
 * Tests the fleet's gate and the text for an incomplete run. It checks that statuses order by
 * severity, how gate_fails answers at never, fail and warn for fleets that pass, warn, fail, are
 * waived or hold an unaudited host, and how a run that did not end forces a failure. Fleets come
 * from build_fleet over choose_newest, with now fixed at kNow, so kValid waivers hold and kExpired
 * ones have lapsed.
 */
#include "report/model/fleet.h"

#include <gtest/gtest.h>

#include "report/model/choose_newest.h"
#include "report/model/fleet_builder.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;
using testing::waiver;

TEST(Fleet, SeverityOrdersPassWarnFail) {
  EXPECT_LT(severity(Status::PASS), severity(Status::WARN));
  EXPECT_LT(severity(Status::WARN), severity(Status::FAIL));
}

constexpr std::int64_t kNow = 1738315000;
constexpr std::int64_t kValid = 1738400000;    // expires after kNow
constexpr std::int64_t kExpired = 1738000000;  // expired before kNow

TEST(Fleet, GateLevels) {
  // A host with an error and no results; the cases below reuse it as the unaudited host.
  HostRun down = run("n3", {}, kNow);
  down.error = NodeError{"unreachable", "No route to host"};
  Waiver warnings_only = waiver("hba-firmware", "*", "warnings only", kValid);
  // Limiting the waiver to WARN makes it cover warnings only; a FAIL of the same check still
  // fails.
  warnings_only.status = Status::WARN;
  // Each row gives gate_fails' expected answer at each level; an empty run list fails at fail and
  // warn, because no host audited means none passed.
  const struct {
    std::vector<HostRun> runs;
    std::vector<Waiver> waivers;
    bool never, fail, warn;  // gate_fails at --fail-on never, fail, warn
    const char* what;
  } cases[] = {
      {{}, {}, false, true, true, "nothing audited is nothing passed"},
      {{run("n1", {result("swap-off", Status::PASS)})}, {}, false, false, false, "all passed"},
      {{run("n1", {result("swap-off", Status::PASS), result("hba-firmware", Status::WARN)})}, {}, false, false, true,
       "a warning fails only at warn"},
      {{run("n1", {result("swap-off", Status::PASS)}), run("n2", {result("hba-firmware", Status::FAIL)})}, {}, false,
       true, true, "a failure on one host fails the fleet"},
      {{run("n1", {result("hba-firmware", Status::FAIL)})}, {waiver("hba-firmware", "n1", "booked", kValid)}, false,
       false, false, "a waived failure"},
      {{run("n1", {result("hba-firmware", Status::FAIL)})}, {waiver("hba-firmware", "n1", "booked", kExpired)}, false,
       true, true, "an expired waiver waives nothing"},
      {{run("n1", {result("hba-firmware", Status::FAIL)})}, {waiver("hba-firmware", "n2", "other host", kValid)},
       false, true, true, "a waiver of another host"},
      {{run("n1", {result("hba-firmware", Status::FAIL), result("swap-off", Status::WARN)})},
       {waiver("hba-firmware", "*", "booked", kValid)}, false, false, true,
       "a waived failure beside an unwaived warning"},
      {{run("n1", {result("swap-off", Status::PASS)}), down}, {}, false, true, true,
       "a host not audited leaves the fleet unknown"},
      {{run("n1", {result("hba-firmware", Status::FAIL)})}, {warnings_only}, false, true, true,
       "a waiver of warnings leaves a failure"},
      {{run("n1", {result("hba-firmware", Status::WARN)})}, {warnings_only}, false, false, false,
       "a waiver of warnings waives a warning"},
      {{down}, {waiver("hba-firmware", "*", "everything", kValid)}, false, true, true,
       "no waiver covers a host not audited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own fleet, built against kNow so the expiry times in the waivers decide
    // whether they apply.
    Fleet f = build_fleet(choose_newest(c.runs), std::nullopt, c.waivers, UtcTime{kNow, 0});
    EXPECT_EQ(gate_fails(f, FailOn::Never), c.never);
    EXPECT_EQ(gate_fails(f, FailOn::Fail), c.fail);
    EXPECT_EQ(gate_fails(f, FailOn::Warn), c.warn);
  }
}

// A run that did not end fails the gate however healthy the hosts it
// holds, and whether or not its marker could be read; never at "never".
TEST(Fleet, AnIncompleteRunFailsTheGate) {
  const struct {
    std::optional<std::string> problem;
    const char* what;
  } cases[] = {{std::nullopt, "a marker of the collector's"}, {std::string("not a JSON object"), "a marker not ours"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSet set = choose_newest({run("n1", {result("swap-off", Status::PASS)})});
    // The incomplete marker is pushed straight onto the RunSet after choose_newest; build_fleet
    // carries it over to f.incomplete.
    set.incomplete.push_back(IncompleteRun{"/res/20250131T091500Z/.incomplete", UtcTime{kNow, 0}, 1, c.problem});
    Fleet f = build_fleet(std::move(set), std::nullopt, {}, UtcTime{kNow, 0});
    ASSERT_EQ(f.incomplete.size(), 1u);
    EXPECT_FALSE(gate_fails(f, FailOn::Never));
    EXPECT_TRUE(gate_fails(f, FailOn::Fail));
    EXPECT_TRUE(gate_fails(f, FailOn::Warn));
    // Clearing the list on the built fleet changes the answer, so gate_fails reads f.incomplete
    // itself.
    f.incomplete.clear();
    EXPECT_FALSE(gate_fails(f, FailOn::Fail)) << "the same hosts in a run that ended";
  }
}

TEST(Fleet, AnIncompleteRunSaysWhatItIsInOneLine) {
  // The host count picks "host" or "hosts"; with a problem and no start time, the text gives the
  // marker's problem instead of the start time and count.
  EXPECT_EQ(incomplete_text({"/res/r/.incomplete", UtcTime{1738314902, 0}, 3, std::nullopt}),
            "/res/r/.incomplete: the run did not end (started 2025-01-31T09:15:02Z, 3 hosts)");
  EXPECT_EQ(incomplete_text({"/res/r/.incomplete", UtcTime{1738314902, 0}, 1, std::nullopt}),
            "/res/r/.incomplete: the run did not end (started 2025-01-31T09:15:02Z, 1 host)");
  EXPECT_EQ(incomplete_text({"/res/r/.incomplete", std::nullopt, 0, std::string("larger than 16 MiB")}),
            "/res/r/.incomplete: the run did not end (its marker cannot be read: larger than 16 MiB)");
}

}  // namespace
}  // namespace corvane::report
