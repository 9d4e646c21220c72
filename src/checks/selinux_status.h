#pragma once

#include "check_base.h"

namespace corvane {

/// Check "selinux-status".
class SelinuxStatusCheck : public CheckBase {
 public:
  std::string_view id() const override { return "selinux-status"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
