#pragma once

#include "check_base.h"

namespace corvane {

/// Check "disk-io-scheduler".
class DiskIoSchedulerCheck : public CheckBase {
 public:
  std::string_view id() const override { return "disk-io-scheduler"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
