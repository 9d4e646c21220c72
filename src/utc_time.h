#pragma once
// A UTC instant and its renderings: RFC 3339 with the 0/3/6/9-digit fraction rule,
// and the compact report-name form.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

/// A UTC instant with nanosecond resolution.
struct UtcTime {
  std::int64_t seconds = 0;  ///< since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;
  friend bool operator==(const UtcTime&, const UtcTime&) = default;
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

/// RFC 3339 in UTC; `suffix` is "Z" or "+00:00".
std::string format_rfc3339(const UtcTime& t, std::string_view suffix);

/// "%Y%m%d-%H%M%S" in UTC.
std::string format_compact(const UtcTime& t);

}  // namespace corvane
