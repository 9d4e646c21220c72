#pragma once
// Drift: a check whose output differs between hosts once each host's own
// name is taken out of its text.

#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// The output with each occurrence of host as a whole name replaced by "<host>".
std::string without_host(std::string_view output, std::string_view host);

/// The drifting checks among the rows, in the order of checks.
std::vector<DriftCheck> find_drift(const std::vector<std::string>& checks, const std::vector<HostRow>& rows);

}  // namespace corvane::report
