#pragma once

#include "check_base.h"

namespace corvane {

/// Check "udev_write_cache_check".
class CephUdevWriteCacheCheck : public CheckBase {
 public:
  std::string_view id() const override { return "udev_write_cache_check"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
