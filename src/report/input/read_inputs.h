#pragma once
// Reading the inputs named on the command line through the platform seam:
// directories stand for their visible files in name order, no path or "-"
// for standard input. Each input's documents are bound to hosts and one run
// per host is chosen; who a run is for and which run is newest come from
// the collector (file names, run directories, file times), never from what
// a node wrote.

#include <optional>
#include <string>
#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// The runs read and the bad inputs met, one message each.
struct ReadOutcome {
  RunSet set;
  std::vector<std::string> errors;
  std::size_t unbound = 0;  ///< bad inputs that name no host, so no row shows them
};

/// Reads and parses every input; stops at the first bad one unless
/// keep_going, which makes a bad input's host a "bad_document" row.
/// statuses_only drops each result's texts as soon as it is read (an
/// earlier run needs its statuses alone).
ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going, bool statuses_only = false);

}  // namespace corvane::report
