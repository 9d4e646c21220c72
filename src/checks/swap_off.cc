#include "checks/swap_off.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view SwapOffCheck::description() const {
  return "Ensures that swap is disabled – Ceph recommends no swap usage for optimal performance";
}

// Placeholder until the real check lands.
CheckResult SwapOffCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
