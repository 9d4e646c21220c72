#pragma once
// The hosts a run must hold, as the collector that started it knows them
// (an Ansible play's targeted hosts): a listed host of which no input says
// anything is a host not audited, never a host missing from the view.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"
#include "report/input/input_parser.h"

namespace corvane::report {

/// The largest list of expected hosts read, in bytes.
inline constexpr std::size_t kMaxExpectedHostsBytes = 16u << 20;

/// The stage of a listed host that no input names.
inline constexpr std::string_view kMissingStage = "missing";

/// The names of the list, one per line (LF or CR LF; the last line's end
/// optional), in the list's order; an empty line, invalid UTF-8 or a name
/// longer than a host name is bad input of its line.
Result<std::vector<std::string>, InputError> parse_expected_hosts(std::string_view text);

/// Adds each expected host that no run of the set names as not audited
/// ("no result collected"), read from list_file at the given time; the set
/// stays sorted by host name.
void add_missing_hosts(RunSet& set, const std::vector<std::string>& expected, const std::string& list_file,
                       UtcTime now);

}  // namespace corvane::report
