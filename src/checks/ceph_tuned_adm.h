#pragma once

#include <string>
#include <string_view>

#include "check_base.h"
#include "platform.h"

namespace corvane {

/// Active profile from `tuned-adm active` output: the trimmed text between the first and the next ":", else "unknown".
std::string parse_tuned_active(std::string_view text);

/// Expected profile from `CEPH_TUNED_PROFILE`, exactly as set; "network-latency" when unset or not Unicode.
std::string expected_tuned_profile(const EnvValue& value);

/// Check "ceph-tuned-adm".
class CephTunedAdmCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ceph-tuned-adm"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
