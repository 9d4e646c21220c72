#pragma once
// The waiver file: a YAML list of entries with check, hosts (shell glob,
// default "*"), reason and expires (YYYY-MM-DD, UTC; valid through that day).

#include <string>
#include <string_view>
#include <vector>

#include "report/fleet.h"
#include "report/input_parser.h"

namespace corvane::report {

/// Parses the waiver file's text: a list, or a map whose "waivers" is the list.
Result<std::vector<Waiver>, InputError> parse_waivers(std::string_view text);

/// True when the waiver covers this check on this host (expiry not considered).
bool waiver_covers(const Waiver& w, std::string_view check_id, const std::string& host);

}  // namespace corvane::report
