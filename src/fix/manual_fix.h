#pragma once
// The fixes of the checks whose findings are never changed by the fix
// (controller firmware, packages, SELinux): the check's suggestion is left
// to the operator, with why.

#include <string_view>
#include <vector>

#include "check_base.h"
#include "checks/hba_firmware.h"
#include "checks/samba_version.h"
#include "checks/selinux_status.h"
#include "fix/change.h"
#include "host_info.h"

namespace corvane {

/// A plan without changes: when the verdict is not PASS, why the fix leaves
/// it alone and the check's suggestion, for the operator.
CheckPlan manual_plan(std::string_view check_id, const Verdict& verdict, std::string_view why);

/// "hba-firmware" from the check's collected firmware versions.
CheckPlan plan_hba_firmware(const Result<FirmwareList, Error>& collected);

/// "samba-version" from the installed Samba packages.
CheckPlan plan_samba_version(const std::vector<Package>& packages);

/// "selinux-status" from the check's facts.
CheckPlan plan_selinux(const SelinuxFacts& facts);

/// Probe the host as each check does, and plan.
CheckPlan fix_hba_firmware();
CheckPlan fix_samba_version();
CheckPlan fix_selinux();

}  // namespace corvane
