/*
 * Drives the write cache plan from fake sysfs trees through fix_write_cache, so the real scan,
 * verdict and planner run together. Each case in the first table also applies the plan on the fake
 * and rescans, showing the planned writes make the check pass. The second table covers the three
 * ways planning ends with no changes. A failed scan is refused with its error, an empty scan is
 * left to the operator, and a disk without a usable name refuses all.
 */
#include "fix/write_cache_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"

namespace corvane {
namespace {

// Built by hand instead of calling scsi_cache_type_path, so a change to the fix's path fails these
// tests.
std::string cache_path(const std::string& disk) { return "/sys/class/scsi_disk/" + disk + "/cache_type"; }

// from holds the mode as read, and the same text is the WriteValue's previous value.
Change write_through(const std::string& disk, const std::string& from) {
  return {"set the write cache mode", cache_path(disk), from, "write through",
          WriteValue{cache_path(disk), "write through", from}};
}

TEST(WriteCacheFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"all write through",
       [](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write through\n");
         f.add_file(cache_path("1:0:0:0"), "write through\n");
       },
       {}},
      // Only the disk that reports otherwise, with the value as read (trimmed).
      {"one write back",
       [](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write through\n");
         f.add_file(cache_path("1:0:0:0"), "write back\n");
       },
       {write_through("1:0:0:0", "write back")}},
      {"every mode that is not write through",
       [](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write back, no read (daft)\n");
         f.add_file(cache_path("0:0:1:0"), "none\n");
         // The capitals differ from "write through", so this disk is planned a write like the
         // others.
         f.add_file(cache_path("0:0:2:0"), "Write Through\n");
       },
       {write_through("0:0:0:0", "write back, no read (daft)"), write_through("0:0:1:0", "none"),
        write_through("0:0:2:0", "Write Through")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_write_cache();
    EXPECT_EQ(plan.check_id, "write_cache_check");
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    // The status comes from the check's verdict: FAIL exactly when some disk needs a write.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::FAIL);
    apply_on_fake(f, plan);
    // Rescanning after apply shows the writes reach the very paths the scan reads.
    EXPECT_EQ(judge_cache_modes(scan_cache_types()).status, Status::PASS);
  }
}

TEST(WriteCacheFixTest, RefusesOrLeavesToTheOperator) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::optional<std::string> refused;
    std::optional<std::string> manual;
  };
  const std::vector<Case> cases = {
      // A scan that fails is refused with the check's error: nothing is known to be right.
      {"unreadable disk",
       [](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write back\n");
         // The first disk alone would need a write, but the failed read of the second refuses
         // everything.
         f.add_unreadable(cache_path("1:0:0:0"), EACCES);
       },
       "Error while scanning sysfs: cannot read /sys/class/scsi_disk/1:0:0:0/cache_type", std::nullopt},
      {"no SCSI disk", [](FakePlatform& f) { f.add_dir("/sys/class/scsi_disk"); }, std::nullopt,
       "No /sys/class/scsi_disk/*/cache_type files found: nothing to change. Run the check on a host that "
       "actually has SCSI disks"},
      // A disk the scan cannot name has no path to write; the others wait with it.
      {"unnamed disk",
       [](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write back\n");
         // This disk name is not valid UTF-8, so the scan cannot name it, and the first disk's
         // write is dropped along with it.
         f.add_file(cache_path("\xff"), "write back\n");
       },
       "a SCSI disk whose name is not valid UTF-8 reports write back: its cache mode cannot be set by name",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_write_cache();
    // Refused and manual plans keep a non-passing status.
    EXPECT_NE(plan.status, Status::PASS);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.refused, c.refused);
    EXPECT_EQ(plan.manual, c.manual);
  }
}

}  // namespace
}  // namespace corvane
