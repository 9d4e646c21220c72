#pragma once
// Builds the fleet view from the runs read: matrix, waivers applied,
// findings, drift, changes since an older run and the summary.

#include <optional>
#include <string>
#include <vector>

#include "report/model/check_order.h"
#include "report/model/fleet.h"

namespace corvane::report {

/// Adds the report's own finding to each run whose document names another
/// host of these runs as its own.
void add_identity_findings(RunSet& runs);

/// The fleet view of these runs; old is the --diff run set when given;
/// waivers expire against now.
Fleet build_fleet(RunSet runs, const std::optional<RunSet>& old, const std::vector<Waiver>& waivers,
                  const UtcTime& now);

}  // namespace corvane::report
