#pragma once

#include "check_base.h"

namespace corvane {

/// Check "hba-firmware".
class HbaFirmwareCheck : public CheckBase {
 public:
  std::string_view id() const override { return "hba-firmware"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
