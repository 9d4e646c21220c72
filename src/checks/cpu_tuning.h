#pragma once

#include "check_base.h"

namespace corvane {

/// Check "cpu-tuning".
class CpuTuningCheck : public CheckBase {
 public:
  std::string_view id() const override { return "cpu-tuning"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
