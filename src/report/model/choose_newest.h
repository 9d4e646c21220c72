#pragma once
// Choosing one run per host among the runs read: the collector's bindings
// first, then the newest collector time; a tie fails closed.

#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// One run per host, sorted by name: a self-named run of a host that another
/// run is bound to is dropped; of the rest the newest collector time wins;
/// runs sharing the newest time are a conflict, shown as not audited with
/// each conflicting run's results beside it.
RunSet choose_newest(std::vector<HostRun> runs);

}  // namespace corvane::report
