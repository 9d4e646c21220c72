/*
 * Turns a UtcTime's signed seconds into a proleptic Gregorian date and time of day, then prints it
 * either as RFC 3339 with the shortest of a 0, 3, 6 or 9 digit fraction and the caller's suffix,
 * or as the compact date-dash-time form. Both formatters share to_civil and format_year; only the
 * RFC 3339 form reads nanos.
 */
#include "utc_time.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

namespace corvane {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since the epoch to a proleptic Gregorian date (H. Hinnant's algorithm).
Civil to_civil(std::int64_t seconds) {
  // Floor division, so instants before the epoch land on the previous day: seconds -1 gives days
  // -1 and rem 86399, which is 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Day zero moves to 0000-03-01, so the leap day falls at the end of each shifted year.
  days += 719468;
  // Eras are 400-year blocks of 146097 days, rounded down for negative days.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so January and February belong to the next civil year.
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  auto r = static_cast<unsigned>(rem);
  return Civil{y, m, d, r / 3600, (r / 60) % 60, r % 60};
}

std::string format_year(std::int64_t year) {
  // A year outside 0 to 9999 gets a sign and at least four digits: -1 gives "-0001", 10000 gives
  // "+10000".
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}{:04}", year < 0 ? '-' : '+', year < 0 ? -year : year);
}

}  // namespace

std::string format_rfc3339(const UtcTime& t, std::string_view suffix) {
  Civil c = to_civil(t.seconds);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", format_year(c.year), c.month,
                                c.day, c.hour, c.minute, c.second);
  if (t.nanos != 0) {
    // The fraction uses the fewest digits that drop no nonzero digit: 120000000 gives ".120", 1000
    // gives ".000001", 100 gives ".000000100".
    if (t.nanos % 1000000 == 0)
      out += fmt::format(".{:03}", t.nanos / 1000000);
    else if (t.nanos % 1000 == 0)
      out += fmt::format(".{:06}", t.nanos / 1000);
    else
      out += fmt::format(".{:09}", t.nanos);
  }
  out += suffix;
  return out;
}

std::string format_compact(const UtcTime& t) {
  Civil c = to_civil(t.seconds);
  return fmt::format("{}{:02}{:02}-{:02}{:02}{:02}", format_year(c.year), c.month, c.day, c.hour,
                     c.minute, c.second);
}

}  // namespace corvane
