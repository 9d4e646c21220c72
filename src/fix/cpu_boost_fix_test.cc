/*
 * Tests fix_cpu_boost against a FakePlatform, one host setup per case. Each plan is compared with
 * the expected changes, applied to the fake, and the check is then run again and must pass. A
 * second test covers the manual and refused outcomes, including direct calls to plan_cpu_boost
 * that model a switch read failing after the check's read succeeded.
 */
#include "fix/cpu_boost_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"

namespace corvane {
namespace {

const std::string kNoTurbo = "/sys/devices/system/cpu/intel_pstate/no_turbo";
const std::string kBoost = "/sys/devices/system/cpu/cpufreq/boost";
const char* const kWhat = "switch CPU boost on until reboot (the tuned profile keeps it on after one)";

// Builds the expected change: the WriteValue writes `to` and keeps `from` as the value undo
// restores.
Change boost_on(const std::string& path, const std::string& from, const std::string& to) {
  return {kWhat, path, from, to, WriteValue{path, to, from}};
}

TEST(CpuBoostFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"no_turbo 0", [](FakePlatform& f) { f.add_file(kNoTurbo, "0\n"); }, {}},
      {"boost 1", [](FakePlatform& f) { f.add_file(kBoost, "1\n"); }, {}},
      // intel_pstate's inverted switch is written, not cpufreq's beside it.
      {"no_turbo 1 beside boost",
       [](FakePlatform& f) {
         // no_turbo is inverted, so "1" means boost is off and "0" turns it on. With both files
         // present, only no_turbo is written.
         f.add_file(kNoTurbo, "1\n");
         f.add_file(kBoost, "1\n");
       },
       {boost_on(kNoTurbo, "1", "0")}},
      {"no_turbo empty", [](FakePlatform& f) { f.add_file(kNoTurbo, ""); }, {boost_on(kNoTurbo, "", "0")}},
      {"boost 0", [](FakePlatform& f) { f.add_file(kBoost, "0\n"); }, {boost_on(kBoost, "0", "1")}},
      // no_turbo whose metadata cannot be read is passed over, as the check does.
      {"no_turbo stat fails, boost 0",
       [](FakePlatform& f) {
         f.add_stat_error(kNoTurbo, EACCES);
         // The surrounding blanks and newline are trimmed away, so the change reads "0" to "1".
         f.add_file(kBoost, " 0 \n");
       },
       {boost_on(kBoost, "0", "1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_cpu_boost();
    EXPECT_EQ(plan.check_id, "cpu-tuning");
    // A plan that changes nothing must carry PASS. This check never reports FAIL here, only WARN.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::WARN);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    apply_on_fake(f, plan);
    // Ties the plan to the check: once the changes are applied, the check's own probe and
    // judgement must pass.
    EXPECT_EQ(judge_cpu_boost(probe_cpu_boost()).status, Status::PASS);
  }
}

TEST(CpuBoostFixTest, NoSwitchOrUnreadable) {
  const std::string no_switch =
      "the kernel has no boost switch (neither /sys/devices/system/cpu/intel_pstate/no_turbo nor "
      "/sys/devices/system/cpu/cpufreq/boost): boost is set in the firmware setup, if the CPU has it";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::optional<std::string> manual;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"no switch", [](FakePlatform&) {}, no_switch, std::nullopt},
      {"no_turbo unreadable", [](FakePlatform& f) { f.add_unreadable(kNoTurbo, EACCES); }, std::nullopt,
       "CPU boost state: error: CommandFailed { code: None, stderr: \"" + os_error_text(EACCES) + "\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_cpu_boost();
    EXPECT_EQ(plan.status, Status::WARN);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.manual, c.manual);
    EXPECT_EQ(plan.refused, c.refused);
  }
  // The switch read by the fix failing after the check's read succeeded is refused too.
  CheckPlan plan = plan_cpu_boost(false, BoostSwitchState{kBoost, "1", std::nullopt});
  EXPECT_EQ(plan.changes, std::vector<Change>{});
  EXPECT_EQ(plan.refused, "cannot read " + kBoost);
  // With a suggestion from the check, the operator gets it too.
  plan = plan_cpu_boost(false, std::nullopt);
  ASSERT_TRUE(plan.manual);
  // The check's suggestion for boost that is off is appended after the no-switch text.
  EXPECT_TRUE(plan.manual->starts_with(no_switch + ". Boost is supported but disabled")) << *plan.manual;
}

}  // namespace
}  // namespace corvane
