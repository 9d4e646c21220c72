#pragma once
// Reading the inputs named on the command line through the platform seam:
// directories stand for their regular files in name order, no path or "-"
// for standard input; then one run per host, the newest.

#include <optional>
#include <string>
#include <vector>

#include "report/fleet.h"

namespace corvane::report {

/// The runs read and the bad inputs met, one message each.
struct ReadOutcome {
  RunSet set;
  std::vector<std::string> errors;
};

/// Reads and parses every input; stops at the first bad one unless keep_going.
ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going);

/// One run per host, sorted by name: the newest time wins (the later input
/// on a tie); the others are named in dropped.
RunSet choose_newest(std::vector<HostRun> runs);

}  // namespace corvane::report
