/*
 * Builds plans without changes for the checks whose findings the fix leaves to the operator. Each
 * planner judges the check's facts, and manual_plan adds why the fix stays out, together with the
 * check's advice, when the verdict is not PASS. The fix_ functions probe the host as the check
 * does and pass the result to their planner.
 */
#include "fix/manual_fix.h"

namespace corvane {

CheckPlan manual_plan(std::string_view check_id, const Verdict& verdict, std::string_view why) {
  CheckPlan plan{std::string(check_id), verdict.status, {}, std::nullopt, std::nullopt};
  // A passing verdict returns the plan with no manual text.
  if (verdict.status == Status::PASS) return plan;
  std::string text(why);
  // With a suggestion the text reads "why. suggestion"; without one it reads "why: output".
  text += verdict.suggestion.empty() ? ": " + verdict.output : ". " + verdict.suggestion;
  plan.manual = std::move(text);
  return plan;
}

CheckPlan plan_hba_firmware(const Result<FirmwareList, Error>& collected) {
  return manual_plan("hba-firmware", judge_firmwares(collected), "controller firmware is never flashed by the fix");
}

CheckPlan plan_samba_version(const std::vector<Package>& packages) {
  return manual_plan("samba-version", judge_samba_packages(packages),
                     "packages are never installed or replaced by the fix");
}

CheckPlan plan_selinux(const SelinuxFacts& facts) {
  return manual_plan("selinux-status", judge_selinux(facts), "the SELinux mode is never changed by the fix");
}

CheckPlan fix_hba_firmware() { return plan_hba_firmware(get_hba_firmwares()); }

CheckPlan fix_samba_version() { return plan_samba_version(list_installed_packages("samba*")); }

CheckPlan fix_selinux() { return plan_selinux(probe_selinux()); }

}  // namespace corvane
