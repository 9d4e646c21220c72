/*
 * Checks, case by case, that the plans of checks the fix leaves to the operator propose no change
 * and are never refused. A plan carries an operator's note only when its check does not pass. The
 * note joins what the fix never does with the check's own suggestion, or with the finding when
 * there is no suggestion.
 */
#include "fix/manual_fix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(ManualFixTest, LeavesFindingsToTheOperatorOnlyWhenNotPassing) {
  // manual is the exact note expected, absent for a passing check; status is what the plan copies
  // from the check's verdict.
  struct Case {
    const char* name;
    CheckPlan plan;
    std::string id;
    Status status;
    std::optional<std::string> manual;
  };
  const std::vector<Case> cases = {
      {"firmware current", plan_hba_firmware(FirmwareList{{0, "24.00.00.00"}, {1, "24.00.00.00"}}), "hba-firmware",
       Status::PASS, std::nullopt},
      {"firmware old", plan_hba_firmware(FirmwareList{{0, "15.00.00.00"}}), "hba-firmware", Status::FAIL,
       "controller firmware is never flashed by the fix. " +
           judge_firmwares(FirmwareList{{0, "15.00.00.00"}}).suggestion},
      {"no storcli", plan_hba_firmware(Error{"no storcli found"}), "hba-firmware", Status::WARN,
       "controller firmware is never flashed by the fix. " + judge_firmwares(Error{"x"}).suggestion},
      {"no samba", plan_samba_version({}), "samba-version", Status::PASS, std::nullopt},
      {"samba ours", plan_samba_version({{"samba", "2:4.19.5+cvn1"}}), "samba-version", Status::PASS, std::nullopt},
      {"samba upstream", plan_samba_version({{"samba", "2:4.19.5+cvn1"}, {"samba-common", "2:4.17.12-0"}}),
       "samba-version", Status::FAIL,
       "packages are never installed or replaced by the fix. Install the Corvane Samba packages from the corvane "
       "repository for all samba packages"},
      {"selinux on Debian", plan_selinux({true, ""}), "selinux-status", Status::PASS, std::nullopt},
      {"selinux enforcing", plan_selinux({false, "enforcing"}), "selinux-status", Status::PASS, std::nullopt},
      {"selinux permissive", plan_selinux({false, "permissive"}), "selinux-status", Status::WARN,
       "the SELinux mode is never changed by the fix. Set SELinux to Enforcing mode (e.g., `setenforce 1`)."},
      // Without a suggestion from the check, its finding is what the operator reads.
      {"no suggestion", manual_plan("x", {Status::WARN, "odd state", ""}, "never touched"), "x", Status::WARN,
       "never touched: odd state"},
  };
  // The expectations are the same for passing and failing plans: only the note differs, and the
  // change list stays empty either way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.check_id, c.id);
    EXPECT_EQ(c.plan.status, c.status);
    EXPECT_EQ(c.plan.manual, c.manual);
    EXPECT_EQ(c.plan.changes, std::vector<Change>{});
    EXPECT_FALSE(c.plan.refused);
  }
}

}  // namespace
}  // namespace corvane
