#pragma once

#include "check_base.h"

namespace corvane {

/// Check "hugepages".
class HugepagesCheck : public CheckBase {
 public:
  std::string_view id() const override { return "hugepages"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
