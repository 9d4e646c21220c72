#pragma once
// Reading the UTC instants and dates that reports and waiver files hold.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform.h"

namespace corvane::report {

/// Parses RFC 3339 in UTC ("…Z" or "…+00:00", fraction of 0 to 9 digits).
std::optional<UtcTime> parse_utc_time(std::string_view text);

/// Parses "YYYY-MM-DD" to seconds since the epoch of that day's start (UTC).
std::optional<std::int64_t> parse_date(std::string_view text);

}  // namespace corvane::report
