#pragma once
// The system clock must be synchronised (NTP or chrony, as timedatectl reports).

#include <optional>
#include <string>

#include "check_base.h"

namespace corvane {

/// The standard output of `timedatectl show -p NTPSynchronized`, absent when it cannot start.
std::optional<std::string> probe_timedatectl();

/// Synchronised exactly when the output, trimmed, contains "yes".
Verdict judge_ntp_sync(const std::optional<std::string>& timedatectl_out);

/// Check "ntp-sync".
class NtpSyncCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ntp-sync"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
