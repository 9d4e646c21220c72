#pragma once
// The fix of "disk-io-scheduler": each device that uses another scheduler is
// switched to the one its kind calls for, and a udev rule file made from the
// same expectations keeps it so for every disk that appears later.

#include <optional>
#include <string>
#include <vector>

#include "checks/disk_io_scheduler.h"
#include "fix/change.h"
#include "fix/existing_file.h"

namespace corvane {

/// Where the fix installs its udev rules.
inline constexpr const char* IO_SCHEDULER_RULES_PATH = "/etc/udev/rules.d/60-corvane-io-scheduler.rules";

/// The schedulers a `queue/scheduler` text offers, brackets stripped, in its order.
std::vector<std::string> offered_schedulers(std::string_view scheduler_text);

/// The rule file: one line per device kind and rotation the check tells
/// apart, each setting the scheduler `expected_scheduler` gives for it.
std::string io_scheduler_rules();

/// Plans from the check's devices and the rule file as it is: a write of the
/// expected scheduler for each device using another, and the rule file when
/// it differs. Refused, naming each device, when a device's expectation or
/// scheduler cannot be read or its expected scheduler is not offered.
CheckPlan plan_io_scheduler(const std::optional<std::vector<BlockQueue>>& devices, const ExistingFile& rules);

/// Probes the devices as the check does, reads the rule file and plans.
CheckPlan fix_io_scheduler();

}  // namespace corvane
