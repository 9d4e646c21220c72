#pragma once
// The whole fleet view as one JSON document, for other tools.

#include <string>

#include "report/model/fleet.h"
#include "output_sink.h"
#include "result.h"

namespace corvane::report {

/// The document, two-space indented, ending in a line feed.
Result<std::string> render_fleet_json(const Fleet& fleet);
/// The same document, handed to sink as it is written.
Result<Unit> render_fleet_json(const Fleet& fleet, OutputSink& sink);

}  // namespace corvane::report
