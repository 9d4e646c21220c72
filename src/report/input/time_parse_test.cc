/*
 * Table-driven tests of parse_utc_time, parse_run_name and parse_date, each case pairing a text
 * with the value wanted or none for a refusal. Times are compared through shown, so a failure
 * prints seconds and nanoseconds or "refused" instead of an opaque optional.
 */
#include "report/input/time_parse.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

struct TimeCase {
  std::string text;
  std::optional<UtcTime> want;  // none: refused
};

// Nanoseconds print as a plain integer, so 1 ns shows as ".1" and half a second as ".500000000";
// the text serves only for comparing and messages.
std::string shown(const std::optional<UtcTime>& t) {
  return t ? std::to_string(t->seconds) + "." + std::to_string(t->nanos) : "refused";
}

TEST(TimeParse, InstantsInUtc) {
  const TimeCase cases[] = {
      {"1970-01-01T00:00:00Z", UtcTime{0, 0}},
      {"2025-01-31T09:15:02Z", UtcTime{1738314902, 0}},
      {"2025-01-31T09:15:02+00:00", UtcTime{1738314902, 0}},
      // Fractions of one to nine digits, read as nanoseconds.
      {"2025-01-31T09:15:02.5Z", UtcTime{1738314902, 500'000'000}},
      {"2025-01-31T09:15:02.000000001Z", UtcTime{1738314902, 1}},
      {"2025-01-31T09:15:02.123456789+00:00", UtcTime{1738314902, 123'456'789}},
      {"2025-01-31T09:15:02.1234567890Z", std::nullopt},
      {"2025-01-31T09:15:02.Z", std::nullopt},
      // A leap second is the last instant of its minute, never the next minute.
      {"2016-12-31T23:59:60Z", UtcTime{1483228799, 999'999'999}},
      {"2016-12-31T23:59:60.5Z", UtcTime{1483228799, 999'999'999}},
      // Calendar bounds: leap years by the Gregorian rule, years 1970 to 9999.
      {"2024-02-29T00:00:00Z", UtcTime{1709164800, 0}},
      {"2000-02-29T00:00:00Z", UtcTime{951782400, 0}},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-04-31T00:00:00Z", std::nullopt},
      {"2025-00-10T00:00:00Z", std::nullopt},
      {"2025-13-10T00:00:00Z", std::nullopt},
      {"2025-01-00T00:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"9999-12-31T23:59:59Z", UtcTime{253402300799, 0}},
      // Clock bounds.
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T23:60:00Z", std::nullopt},
      {"2025-01-31T23:59:61Z", std::nullopt},
      // Only UTC, written exactly so.
      {"2025-01-31T09:15:02+01:00", std::nullopt},
      {"2025-01-31T09:15:02-00:00", std::nullopt},
      {"2025-01-31T09:15:02z", std::nullopt},
      {"2025-01-31T09:15:02", std::nullopt},
      {"2025-01-31T09:15:02Z ", std::nullopt},
      {"2025-01-31 09:15:02Z", std::nullopt},
      {"2025-1-31T09:15:02Z", std::nullopt},
      {"2025-01-31T9:15:02ZZ", std::nullopt},
      {"2025-0a-31T09:15:02Z", std::nullopt},
      {"", std::nullopt},
  };
  // Each case's text is streamed on failure so the refused or mismatched input is named.
  for (const auto& c : cases) EXPECT_EQ(shown(parse_utc_time(c.text)), shown(c.want)) << c.text;
}

TEST(TimeParse, RunDirectoryNames) {
  // The basic form may carry a fraction and must end in Z; the extended RFC 3339 form is accepted
  // as is; any other name, such as latest, is refused.
  const TimeCase cases[] = {
      {"20250131T091502Z", UtcTime{1738314902, 0}},
      {"20250131T091502.25Z", UtcTime{1738314902, 250'000'000}},
      {"2025-01-30T12:00:00Z", UtcTime{1738238400, 0}},
      {"20250229T000000Z", std::nullopt},
      {"20250131T251502Z", std::nullopt},
      {"20250131T091502", std::nullopt},
      {"20250131T0915Z", std::nullopt},
      {"2025013xT091502Z", std::nullopt},
      {"20250131X091502Z", std::nullopt},
      {"latest", std::nullopt},
      {"audit-20250131-091502", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse_run_name(c.text)), shown(c.want)) << c.text;
}

TEST(TimeParse, Dates) {
  // parse_date takes exactly ten characters, so a full timestamp, a one-digit month or a one-digit
  // day is refused by length alone.
  const struct {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"1970-01-01", 0},
      {"2025-06-30", 1751241600},
      {"2024-02-29", 1709164800},
      {"2025-02-29", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"2025-6-30", std::nullopt},
      {"2025/06/30", std::nullopt},
      {"2025-06-30T00:00:00Z", std::nullopt},
      {"2025-06-3", std::nullopt},
      {"", std::nullopt},
  };
  // Values are the seconds of the day's start: 2024-02-29 matches the midnight instant in the time
  // test.
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::report
