/*
 * Plans the "cpu-tuning" fix from the check's own verdict and from the boost switch, which is
 * found the same way the check finds it. A PASS plans nothing. A host with no switch is left to
 * the operator. A failed check probe, or a switch the fix cannot read, is refused. Otherwise the
 * plan is a single WriteValue that writes the switch's "on" text and keeps the trimmed current
 * text so undo can write it back.
 */
#include "fix/cpu_boost_fix.h"

#include "platform.h"
#include "text.h"

namespace corvane {

std::optional<BoostSwitchState> probe_boost_switch() {
  const BoostSwitch* s = find_boost_switch();
  if (s == nullptr) return std::nullopt;
  BoostSwitchState state{std::string(s->path), std::string(s->on), std::nullopt};
  // Trimmed so that "0\n" is recorded and compared as "0". A failed read leaves current absent,
  // and plan_cpu_boost then refuses.
  if (auto text = platform().read_file(state.path)) state.current = std::string(trim(*text));
  return state;
}

CheckPlan plan_cpu_boost(const Result<bool, CpuBoostError>& boost, const std::optional<BoostSwitchState>& sw) {
  Verdict verdict = judge_cpu_boost(boost);
  CheckPlan plan{"cpu-tuning", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  if (!sw) {
    std::string text =
        "the kernel has no boost switch (neither /sys/devices/system/cpu/intel_pstate/no_turbo nor "
        "/sys/devices/system/cpu/cpufreq/boost): boost is set in the firmware setup, if the CPU has it";
    // The check's suggestion, when it has one, follows the firmware note after ". ".
    if (!verdict.suggestion.empty()) text += ". " + verdict.suggestion;
    plan.manual = text;
    return plan;
  }
  // The check's probe itself failed, so the refusal is the check's own output, word for word.
  if (!boost) {
    plan.refused = verdict.output;
    return plan;
  }
  if (!sw->current) {
    plan.refused = "cannot read " + sw->path;
    return plan;
  }
  // from and previous hold the same trimmed text. For no_turbo holding "1\n", the change reads "1"
  // to "0" and undo writes "1".
  plan.changes.push_back({"switch CPU boost on until reboot (the tuned profile keeps it on after one)", sw->path,
                          *sw->current, sw->on, WriteValue{sw->path, sw->on, *sw->current}});
  return plan;
}

CheckPlan fix_cpu_boost() {
  auto boost = probe_cpu_boost();
  return plan_cpu_boost(boost, probe_boost_switch());
}

}  // namespace corvane
