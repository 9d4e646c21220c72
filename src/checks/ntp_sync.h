#pragma once

#include "check_base.h"

namespace corvane {

/// Check "ntp-sync".
class NtpSyncCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ntp-sync"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
