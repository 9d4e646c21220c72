#pragma once
// The fix of "write_cache_check": every SCSI disk that reports another cache
// mode is set to "write through" at run time.

#include <vector>

#include "checks/ceph_write_cache.h"
#include "fix/change.h"

namespace corvane {

/// Where a SCSI disk's cache mode is read and set.
std::string scsi_cache_type_path(const std::string& disk);

/// Plans from the check's scan: a write of "write through" for each disk
/// that reports otherwise; a failed scan is refused with its error.
CheckPlan plan_write_cache(const Result<std::vector<ScsiCacheMode>, Error>& scan);

/// Scans the host as the check does and plans.
CheckPlan fix_write_cache();

}  // namespace corvane
