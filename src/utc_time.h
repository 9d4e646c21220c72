#pragma once
// Rendering of UTC instants: RFC 3339 with the 0/3/6/9-digit fraction rule,
// and the compact report-name form.

#include <string>
#include <string_view>

#include "platform.h"

namespace corvane {

/// RFC 3339 in UTC; `suffix` is "Z" or "+00:00".
std::string format_rfc3339(const UtcTime& t, std::string_view suffix);

/// "%Y%m%d-%H%M%S" in UTC.
std::string format_compact(const UtcTime& t);

}  // namespace corvane
