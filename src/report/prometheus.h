#pragma once
// The node_exporter textfile-collector form of the fleet view.

#include <string>
#include <string_view>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// A label value escaped as the exposition format requires (\\, \", \n).
std::string label_escape(std::string_view value);

/// The metric families, each with HELP and TYPE lines.
Result<std::string> render_prometheus(const Fleet& fleet);

}  // namespace corvane::report
