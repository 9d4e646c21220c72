#pragma once
// The collector's marker of a run that has not ended: a small JSON file in
// a run directory, written before any node is touched and removed once
// every node has ended and the fleet report was made. A run directory that
// still holds one is an interrupted run, whatever its documents say. The
// marker is the collector's word, not a node's: one that cannot be read
// leaves the run incomplete all the same.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/input/input_parser.h"
#include "report/model/fleet.h"

namespace corvane::report {

/// The marker's file name in its run directory (hidden: no run reads it as a document).
inline constexpr std::string_view kRunMarkerName = ".incomplete";

/// The largest marker read, in bytes: a start time and a list of host names.
inline constexpr std::size_t kMaxRunMarkerBytes = 16u << 20;

/// The reason of a host an interrupted run lists and holds nothing of.
inline constexpr std::string_view kInterruptedReason = "the run was interrupted before the node's audit ended";

/// What a marker says of its run.
struct RunMarker {
  UtcTime started;                 ///< when the run started
  std::vector<std::string> hosts;  ///< the hosts it was to audit, as the run stores them
};

/// The marker's content: a JSON object with "started" (RFC 3339 UTC) and
/// "hosts" (an array of 1 to kMaxHostName bytes of UTF-8 each); other
/// members are left for later writers. Anything else is bad input.
Result<RunMarker, InputError> parse_run_marker(std::string_view text);

/// The marker of a directory, read: none when it holds no marker; else the
/// incomplete run, with its hosts in marker (or, for a marker that cannot
/// be read, the reason in the run's problem and no hosts).
std::optional<IncompleteRun> read_run_marker(const std::string& dir, RunMarker& marker);

}  // namespace corvane::report
