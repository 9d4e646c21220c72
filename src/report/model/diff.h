#pragma once
// What changed between an older run of the fleet and this one.

#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// Per host in both runs: status changes (regressions, then fixes), checks
/// that appeared or disappeared; then hosts that appeared or disappeared.
/// Hosts that were not audited in either run are compared by presence only.
FleetDiff diff_runs(const RunSet& old_runs, const RunSet& new_runs);

}  // namespace corvane::report
