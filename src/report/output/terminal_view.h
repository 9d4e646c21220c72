#pragma once
// The terminal view: the matrix, the dropped runs, the findings grouped by
// shared output, drift, changes since the older run, waivers and the summary.

#include <cstddef>
#include <string>

#include "report/model/fleet.h"

namespace corvane::report {

/// The columns available: COLUMNS when a positive number, else the
/// terminal's width, else 100.
std::size_t terminal_width();

/// The fleet with every text that came from the inputs (host names, check
/// ids, outputs, suggestions, error reasons, file names, versions and the
/// waiver file's texts) made safe for a terminal by `escape_visible`.
Fleet terminal_safe_fleet(Fleet fleet);

/// The whole view; short column labels with a legend when the matrix is
/// wider than width.
std::string render_terminal(const Fleet& fleet, std::size_t width, bool colour);

}  // namespace corvane::report
