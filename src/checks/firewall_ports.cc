#include "checks/firewall_ports.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view FirewallPortsCheck::description() const {
  return "Ensures required firewall ports are allowed";
}

// Placeholder until the real check lands.
CheckResult FirewallPortsCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
