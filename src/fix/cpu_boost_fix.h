#pragma once
// The fix of "cpu-tuning": CPU boost is switched on at run time through the
// switch the check reads; keeping it on across reboots is the tuned profile's.

#include <optional>
#include <string>

#include "checks/cpu_tuning.h"
#include "fix/change.h"

namespace corvane {

/// The boost switch in use and what it holds now.
struct BoostSwitchState {
  std::string path;
  std::string on;                      ///< what the file holds when boost is on
  std::optional<std::string> current;  ///< its text trimmed; absent when unreadable
};

/// Finds the switch as the check does and reads it; none when there is none.
std::optional<BoostSwitchState> probe_boost_switch();

/// Plans from the check's boost state and the switch: a write of the switch's
/// "on" value when boost is off; no switch is the operator's (firmware setup),
/// an unreadable one is refused.
CheckPlan plan_cpu_boost(const Result<bool, CpuBoostError>& boost, const std::optional<BoostSwitchState>& sw);

/// Probes the host as the check does, then the switch, and plans.
CheckPlan fix_cpu_boost();

}  // namespace corvane
