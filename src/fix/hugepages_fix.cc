/*
 * Plans the reservation of hugepages. The check's facts give the target, and a second probe reads
 * the live count from /proc and the boot-time sysctl file as it is. plan_hugepages turns both into
 * a run-time write of the target and, only when the file differs, an install of the sysctl file.
 * fix_hugepages runs the two probes in turn and hands their results to the planner.
 */
#include "fix/hugepages_fix.h"

#include <fmt/format.h>

#include "platform.h"
#include "text.h"

namespace corvane {

namespace {
constexpr const char* kNrHugepages = "/proc/sys/vm/nr_hugepages";
}  // namespace

std::string hugepages_sysctl(std::uint64_t count) {
  return fmt::format("# Written by corvane-fix: the hugepages the check requires.\nvm.nr_hugepages = {}\n", count);
}

HugepagesFixFacts probe_hugepages_fix() {
  HugepagesFixFacts more;
  if (auto text = platform().read_file(kNrHugepages)) more.nr_hugepages = std::string(trim(*text));
  more.sysctl = read_existing_file(HUGEPAGES_SYSCTL_PATH);
  return more;
}

CheckPlan plan_hugepages(const HugepageFacts& facts, const HugepagesFixFacts& more) {
  Verdict verdict = judge_hugepages(facts);
  // The plan starts with the check's own status and no changes, manual text or refusal.
  CheckPlan plan{"hugepages", verdict.status, {}, std::nullopt, std::nullopt};
  // Without a target there is nothing to reserve.
  if (verdict.status == Status::PASS || facts.desired == 0) return plan;
  // Refused rather than planned when the live count cannot be read, because the write records that
  // count as its prior value.
  if (!more.nr_hugepages) {
    plan.refused = std::string("cannot read ") + kNrHugepages;
    return plan;
  }
  if (more.sysctl.error) {
    plan.refused = *more.sysctl.error;
    return plan;
  }
  std::string target = std::to_string(facts.desired);
  plan.changes.push_back(
      {fmt::format("reserve hugepages ({} reserved, {} required; the kernel reserves fewer when memory is short, "
                   "and the check then still fails)",
                   facts.allocated, facts.desired),
       kNrHugepages, *more.nr_hugepages, target, WriteValue{kNrHugepages, target, *more.nr_hugepages}});
  std::string wanted = hugepages_sysctl(facts.desired);
  // The file is installed only when its content differs from the wanted text; an absent file
  // (nullopt) always differs. The old content goes into the InstallFile for undo.
  if (more.sysctl.content != wanted) {
    plan.changes.push_back({"keep the reservation across boots", HUGEPAGES_SYSCTL_PATH,
                            more.sysctl.content ? "other content" : "absent", "vm.nr_hugepages = " + target,
                            InstallFile{HUGEPAGES_SYSCTL_PATH, wanted, 0644, more.sysctl.content, std::nullopt}});
  }
  return plan;
}

CheckPlan fix_hugepages() {
  HugepageFacts facts = probe_hugepages();
  return plan_hugepages(facts, probe_hugepages_fix());
}

}  // namespace corvane
