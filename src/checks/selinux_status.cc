#include "checks/selinux_status.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view SelinuxStatusCheck::description() const {
  return "Ensures SELinux is enabled and set to Enforcing mode";
}

// Placeholder until the real check lands.
CheckResult SelinuxStatusCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
