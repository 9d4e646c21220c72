#pragma once
// The fix of "ceph-tuned-adm": activate the expected tuned profile with
// tuned-adm; a host without tuned-adm is left to the operator.

#include "checks/ceph_tuned_adm.h"
#include "fix/change.h"

namespace corvane {

/// The plan for these facts: nothing when the check passes, else one
/// `tuned-adm profile EXPECTED`, undone by the profile active before (or
/// `tuned-adm off` when none was); tuned missing is manual (no package is
/// installed), an expected profile that is no profile name is refused.
CheckPlan plan_tuned(const TunedFacts& facts);

/// Probes this host and plans.
CheckPlan fix_tuned();

}  // namespace corvane
