#pragma once
// The whole fleet view as one JSON document, for other tools.

#include <string>

#include "report/model/fleet.h"
#include "result.h"

namespace corvane::report {

/// The document, two-space indented, ending in a line feed.
Result<std::string> render_fleet_json(const Fleet& fleet);

}  // namespace corvane::report
