#pragma once
// The fix of "ntp-sync": network time is switched on through timedatectl
// where a synchronisation service is installed; packages are never installed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/ntp_sync.h"
#include "fix/change.h"

namespace corvane {

/// The unit files of the synchronisation services timedatectl can start, by name.
inline constexpr std::string_view NTP_SERVICE_UNITS[] = {
    "systemd-timesyncd.service", "chrony.service", "chronyd.service", "ntp.service",
    "ntpd.service",              "ntpsec.service", "openntpd.service"};

/// Where systemd keeps unit files, in the order they are searched.
inline constexpr std::string_view SYSTEMD_UNIT_DIRS[] = {"/lib/systemd/system", "/usr/lib/systemd/system",
                                                         "/etc/systemd/system"};

/// What switching network time on needs beyond the check's facts.
struct NtpFixFacts {
  std::vector<std::string> services;  ///< the synchronisation units installed (not masked), in search order
  std::optional<bool> ntp_on;         ///< whether timedatectl says network time is switched on
  std::string ntp_unknown;            ///< when it does not say: why (its first error line, or what it printed)
};

/// Looks for the units and asks timedatectl whether network time is on.
NtpFixFacts probe_ntp_fix();

/// Plans from the check's facts: `timedatectl set-ntp true` when network
/// time is known to be off and a service is installed; otherwise the operator's.
CheckPlan plan_ntp(const std::optional<std::string>& timedatectl_out, const NtpFixFacts& more);

/// Probes the host as the check does, then what the fix needs, and plans.
CheckPlan fix_ntp();

}  // namespace corvane
