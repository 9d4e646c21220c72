#pragma once
// The waiver file: a YAML list of entries with check, hosts (shell glob,
// default "*"), reason, expires (YYYY-MM-DD, UTC; valid through that day)
// and optionally status (FAIL or WARN: the worst status it waives).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"
#include "report/input/input_parser.h"

namespace corvane::report {

/// The largest waiver file read, in bytes.
inline constexpr std::size_t kMaxWaiverBytes = 1u << 20;

/// Parses the waiver file's text: a list, or a map whose "waivers" is the list.
Result<std::vector<Waiver>, InputError> parse_waivers(std::string_view text);

/// True when the waiver's date has passed at this time: it applies no more.
inline bool waiver_expired(const Waiver& w, const UtcTime& now) { return now.seconds >= w.expires_at; }

/// True when the waiver covers this check on this host at this status
/// (expiry not considered).
bool waiver_covers(const Waiver& w, std::string_view check_id, const std::string& host, Status status);

}  // namespace corvane::report
