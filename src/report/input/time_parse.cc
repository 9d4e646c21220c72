/*
 * Parses fixed-width date and time strings by checking each digit and separator at its position
 * and turning the calendar date into epoch days with a closed-form formula. parse_date and
 * parse_utc_time share date_at for the first ten characters; parse_run_name rewrites the basic
 * run-directory form into the extended one and hands it back to parse_utc_time.
 */
#include "report/input/time_parse.h"

#include <fmt/format.h>

namespace corvane::report {
namespace {

// Reads exactly count decimal digits from pos; fails if the text is too short or any character is
// outside 0 to 9, so signs and spaces are refused.
bool digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned month_days(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since the epoch of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Worked case 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> date_at(std::string_view text) {
  unsigned y, m, d;
  if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-' || !digits(text, 8, 2, d))
    return std::nullopt;
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > month_days(y, m)) return std::nullopt;
  return days_from_civil(y, m, d) * 86400;
}

}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return date_at(text);
}

std::optional<UtcTime> parse_utc_time(std::string_view text) {
  // Twenty characters is the shortest form, a date-time plus "Z", which also keeps text[19] below
  // in range.
  if (text.size() < 20) return std::nullopt;
  auto day = date_at(text.substr(0, 10));
  unsigned h, mi, s;
  if (!day || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) ||
      text[16] != ':' || !digits(text, 17, 2, s) || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    std::size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    // The fraction is padded on the right to nine digits: ".5" gives 500000000 nanoseconds.
    for (std::size_t i = 0; i < 9; ++i)
      nanos = nanos * 10 + (i < n ? static_cast<std::uint32_t>(text[start + i] - '0') : 0);
  }
  std::string_view zone = text.substr(pos);
  // What follows the seconds and fraction must be exactly one of the two UTC spellings, so a
  // trailing space or a lowercase z is refused.
  if (zone != "Z" && zone != "+00:00") return std::nullopt;
  // A leap second stays in its minute: the last instant before the next one.
  if (s == 60) return UtcTime{*day + h * 3600 + mi * 60 + 59, 999'999'999};
  return UtcTime{*day + h * 3600 + mi * 60 + s, nanos};
}

std::optional<UtcTime> parse_run_name(std::string_view name) {
  if (auto t = parse_utc_time(name)) return t;
  // The basic form "YYYYMMDDTHHMMSS[.fff]Z" as a run directory's name.
  if (name.size() < 16 || name[8] != 'T') return std::nullopt;
  std::string extended = fmt::format("{}-{}-{}T{}:{}:{}", name.substr(0, 4), name.substr(4, 2), name.substr(6, 2),
                                     name.substr(9, 2), name.substr(11, 2), name.substr(13));
  for (char c : name.substr(0, 8))
    if (c < '0' || c > '9') return std::nullopt;
  return parse_utc_time(extended);
}


}  // namespace corvane::report
