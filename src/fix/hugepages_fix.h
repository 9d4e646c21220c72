#pragma once
// The fix of "hugepages": the target count is reserved now and kept in a
// sysctl file for every boot.

#include <optional>
#include <string>

#include "checks/hugepages.h"
#include "fix/change.h"
#include "fix/existing_file.h"

namespace corvane {

/// Where the reservation is kept across boots.
inline constexpr const char* HUGEPAGES_SYSCTL_PATH = "/etc/sysctl.d/90-corvane-hugepages.conf";

/// The sysctl file that reserves count hugepages at boot.
std::string hugepages_sysctl(std::uint64_t count);

/// What reserving needs beyond the check's facts.
struct HugepagesFixFacts {
  std::optional<std::string> nr_hugepages;  ///< /proc/sys/vm/nr_hugepages trimmed, absent when unreadable
  ExistingFile sysctl;                      ///< the sysctl file as it is
};

/// Reads /proc/sys/vm/nr_hugepages and the sysctl file.
HugepagesFixFacts probe_hugepages_fix();

/// Plans from the check's facts: with a target above the reservation, a
/// write of the target and the sysctl file; no target, nothing to do.
CheckPlan plan_hugepages(const HugepageFacts& facts, const HugepagesFixFacts& more);

/// Probes the host as the check does, then what the fix needs, and plans.
CheckPlan fix_hugepages();

}  // namespace corvane
