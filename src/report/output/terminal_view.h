#pragma once
// The terminal view: the matrix, the dropped runs, the findings grouped by
// shared output, drift, changes since the older run, waivers and the summary.

#include <cstddef>
#include <string>

#include "report/model/fleet.h"
#include "output_sink.h"

namespace corvane::report {

/// The columns available: COLUMNS when a positive number, else the
/// terminal's width, else 100.
std::size_t terminal_width();

/// The fleet with every host name (rows, the names documents give
/// themselves, dropped runs, findings, drift and changes) in its one visible
/// form, `visible_name`: what the view shows on a terminal and a pipe alike.
Fleet visible_host_names(Fleet fleet);

/// The fleet with every text that came from the inputs made safe for a
/// terminal: host names and versions by `visible_host_names` and
/// `visible_name`, the rest (check ids, outputs, suggestions, error reasons,
/// file names and the waiver file's texts) by `escape_visible`.
Fleet terminal_safe_fleet(Fleet fleet);

/// The whole view; short column labels with a legend when the matrix is
/// wider than width.
std::string render_terminal(const Fleet& fleet, std::size_t width, bool colour);
/// The same view, handed to sink section by section.
void render_terminal(const Fleet& fleet, std::size_t width, bool colour, OutputSink& sink);

}  // namespace corvane::report
