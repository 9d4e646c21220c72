#include "checks/cpu_tuning.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view CpuTuningCheck::description() const {
  return "Ensures that CPU tuning follows Ceph recommendations";
}

// Placeholder until the real check lands.
CheckResult CpuTuningCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
