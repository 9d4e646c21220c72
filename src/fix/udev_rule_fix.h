#pragma once
// The fix of "udev_write_cache_check": install the write-through rule in the
// rule file under /etc, keeping whatever that file (or the one under /lib it
// overrides) already holds, then have udev reload its rules.

#include <string>

#include "checks/ceph_udev_write_cache.h"
#include "fix/change.h"

namespace corvane {

/// Where a fix keeps the previous content of a rule file it rewrites: a
/// name udev does not read as rules.
std::string udev_rule_backup_path(const std::string& path);

/// The plan for these facts: nothing when the check passes; else the rule
/// file at `UDEV_RULE_PATHS[0]` (0644) holding the content found with the
/// rule line added on its own line, then `udevadm control --reload-rules`;
/// a rule file that cannot be read is refused.
CheckPlan plan_udev_rule(const UdevRuleFacts& facts);

/// Probes this host and plans.
CheckPlan fix_udev_rule();

}  // namespace corvane
