#pragma once
// Reading the UTC instants and dates that reports and waiver files hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace corvane::report {

/// Parses RFC 3339 in UTC ("…Z" or "…+00:00", fraction of 0 to 9 digits),
/// years 1970 to 9999; a leap second (":60") is the last instant of its minute.
std::optional<UtcTime> parse_utc_time(std::string_view text);

/// Parses a run directory's name: RFC 3339 in UTC or the basic form
/// "20250131T091502Z" (fraction allowed).
std::optional<UtcTime> parse_run_name(std::string_view name);

/// Parses "YYYY-MM-DD" to seconds since the epoch of that day's start (UTC).
std::optional<std::int64_t> parse_date(std::string_view text);

}  // namespace corvane::report
