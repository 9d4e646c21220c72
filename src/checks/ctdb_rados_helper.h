#pragma once

#include "check_base.h"

namespace corvane {

/// Check "ctdb-rados-helper".
class CtdbRadosHelperCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ctdb-rados-helper"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
