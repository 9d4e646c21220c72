#pragma once

#include "check_base.h"

namespace corvane {

/// Check "swap-off".
class SwapOffCheck : public CheckBase {
 public:
  std::string_view id() const override { return "swap-off"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
