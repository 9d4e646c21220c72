#pragma once
// The fix of "ctdb-rados-helper": a helper that is there but not executable
// gets its execute bits, when it is a regular file owned by root; a missing
// helper is the operator's (packages are never installed).

#include "checks/ctdb_rados_helper.h"
#include "fix/change.h"

namespace corvane {

/// The mode with execute bits added: the owner's always, the group's and
/// others' where they may read.
mode_t with_execute_bits(mode_t mode);

/// Plans from the check's facts and the helper's own metadata (lstat); a
/// set-user-ID or set-group-ID helper is refused.
CheckPlan plan_ctdb_helper(const CtdbHelperFacts& facts, const std::optional<Result<FileMeta, IoError>>& helper);

/// Probes the host as the check does, reads the helper's own metadata when it is there, and plans.
CheckPlan fix_ctdb_helper();

}  // namespace corvane
