#pragma once

#include "check_base.h"

namespace corvane {

/// Check "samba-version".
class SambaVersionCheck : public CheckBase {
 public:
  std::string_view id() const override { return "samba-version"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
