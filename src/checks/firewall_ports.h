#pragma once

#include "check_base.h"

namespace corvane {

/// Check "firewall-ports".
class FirewallPortsCheck : public CheckBase {
 public:
  std::string_view id() const override { return "firewall-ports"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
