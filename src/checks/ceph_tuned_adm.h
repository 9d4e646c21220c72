#pragma once

#include "check_base.h"

namespace corvane {

/// Check "ceph-tuned-adm".
class CephTunedAdmCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ceph-tuned-adm"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
