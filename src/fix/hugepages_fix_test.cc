/*
 * Tests the hugepages fix on a fake platform, where DESIRED_HUGEPAGES sets the target and
 * /proc/sys/vm/nr_hugepages holds the reservation. Each planning case compares the changes,
 * applies them on the fake and re-runs the check. Further tests cover a partial kernel reservation
 * and the two refusals.
 */
#include "fix/hugepages_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"

namespace corvane {
namespace {

const std::string kNr = "/proc/sys/vm/nr_hugepages";

// The expected run-time write: its text names both counts, and its prior value is the count as
// read, without the newline.
Change reserve(std::uint64_t allocated, std::uint64_t desired, const std::string& previous) {
  return {"reserve hugepages (" + std::to_string(allocated) + " reserved, " + std::to_string(desired) +
              " required; the kernel reserves fewer when memory is short, and the check then still fails)",
          kNr, previous, std::to_string(desired), WriteValue{kNr, std::to_string(desired), previous}};
}

// The expected sysctl install; its from reads "other content" when a previous file is given and
// "absent" otherwise.
Change keep(std::uint64_t desired, std::optional<std::string> previous) {
  return {"keep the reservation across boots", HUGEPAGES_SYSCTL_PATH, previous ? "other content" : "absent",
          "vm.nr_hugepages = " + std::to_string(desired),
          InstallFile{HUGEPAGES_SYSCTL_PATH, hugepages_sysctl(desired), 0644, previous, std::nullopt}};
}

TEST(HugepagesFixTest, SysctlFile) {
  EXPECT_EQ(hugepages_sysctl(1024),
            "# Written by corvane-fix: the hugepages the check requires.\nvm.nr_hugepages = 1024\n");
}

TEST(HugepagesFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    Status status;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"enough", [](FakePlatform& f) {
         f.set_env("DESIRED_HUGEPAGES", "512");
         f.add_file(kNr, "1024\n");
       }, Status::PASS, {}},
      // No target: the check warns, but there is no count to reserve.
      {"no target", [](FakePlatform& f) { f.add_file(kNr, "0\n"); }, Status::WARN, {}},
      {"none reserved", [](FakePlatform& f) {
         f.set_env("DESIRED_HUGEPAGES", "1024");
         f.add_file(kNr, "0\n");
       }, Status::FAIL, {reserve(0, 1024, "0"), keep(1024, std::nullopt)}},
      // A sysctl file with another count is replaced and kept for undo.
      {"fewer, old sysctl file", [](FakePlatform& f) {
         // The leading plus still gives a target of 2048, as the expected changes show.
         f.set_env("DESIRED_HUGEPAGES", "+2048");
         f.add_file(kNr, "1000\n");
         f.add_file(HUGEPAGES_SYSCTL_PATH, "vm.nr_hugepages = 1000\n");
       }, Status::FAIL, {reserve(1000, 2048, "1000"), keep(2048, "vm.nr_hugepages = 1000\n")}},
      // Booted before the file took effect: only the run-time write.
      {"sysctl file in place", [](FakePlatform& f) {
         f.set_env("DESIRED_HUGEPAGES", "64");
         f.add_file(kNr, "8\n");
         f.add_file(HUGEPAGES_SYSCTL_PATH, hugepages_sysctl(64));
       }, Status::FAIL, {reserve(8, 64, "8")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_hugepages();
    EXPECT_EQ(plan.check_id, "hugepages");
    EXPECT_EQ(plan.status, c.status);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    apply_on_fake(f, plan);
    // After the apply, the no-target case stays WARN because nothing was reserved, and every other
    // case passes.
    EXPECT_EQ(judge_hugepages(probe_hugepages()).status, c.status == Status::WARN ? Status::WARN : Status::PASS);
  }
}

TEST(HugepagesFixTest, PartialReservationShowsAfterwards) {
  FakePlatform f;
  f.set_env("DESIRED_HUGEPAGES", "4096");
  f.add_file(kNr, "100\n");
  ScopedPlatform scoped(f);
  CheckPlan plan = fix_hugepages();
  ASSERT_EQ(plan.changes.size(), 2u);
  // The kernel reserves only part of the target: the check still fails, with both figures.
  apply_on_fake(f, plan, {[](FakePlatform& fp, const WriteValue&) { fp.add_file(kNr, "3000\n"); }, {}});
  Verdict after = judge_hugepages(probe_hugepages());
  EXPECT_EQ(after.status, Status::FAIL);
  EXPECT_EQ(after.output, "Only 3000 hugepages allocated, 4096 required");
}

TEST(HugepagesFixTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"count unreadable", [](FakePlatform& f) {
         f.set_env("DESIRED_HUGEPAGES", "16");
         // With the count unreadable, the refusal is the path alone, with no OS error text, as
         // plan_hugepages builds it.
         f.add_unreadable(kNr, EACCES);
       }, "cannot read /proc/sys/vm/nr_hugepages"},
      {"sysctl file unreadable", [](FakePlatform& f) {
         f.set_env("DESIRED_HUGEPAGES", "16");
         f.add_file(kNr, "0\n");
         f.add_unreadable(HUGEPAGES_SYSCTL_PATH, EACCES);
       }, "cannot read /etc/sysctl.d/90-corvane-hugepages.conf: " + os_error_text(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_hugepages();
    // Both refusals keep the check's FAIL status and plan no change.
    EXPECT_EQ(plan.status, Status::FAIL);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.refused, c.refused);
  }
}

}  // namespace
}  // namespace corvane
