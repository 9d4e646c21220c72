#pragma once

#include "check_base.h"

namespace corvane {

/// Check "write_cache_check".
class CephWriteCacheCheck : public CheckBase {
 public:
  std::string_view id() const override { return "write_cache_check"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
