/*
 * Checks format_rfc3339 and format_compact against fixed instants. The cases cover the fraction
 * width rule, calendar corners such as leap days and times before the epoch, signed and five-digit
 * years, where the suffix goes, and that the compact form drops the fraction. Each table test runs
 * every case and names any that fails.
 */
#include "utc_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// 2025-01-02T03:04:05Z.
constexpr std::int64_t kJan2 = 1735787045;

// Trailing zeros stay within the chosen width: 120 ms prints ".120", not ".12", and 100 ns is not
// a whole microsecond, so it takes nine digits.
TEST(UtcTimeRfc3339, WritesFractionOnlyWhenNonZeroIn3Or6Or9Digits) {
  struct Case {
    const char* name;
    UtcTime t;
    std::string expected;
  };
  // In the case {-1, 500000000}, the seconds floor to 23:59:59 on the day before the epoch, and
  // the nanos then add half a second forward, which gives ".500" rather than a count back from
  // midnight.
  const std::vector<Case> cases = {
      // No fraction at all for whole seconds.
      {"whole second", {kJan2, 0}, "2025-01-02T03:04:05Z"},
      // Whole milliseconds: 3 digits, trailing zeros kept.
      {"120 ms", {kJan2, 120000000}, "2025-01-02T03:04:05.120Z"},
      {"1 ms", {kJan2, 1000000}, "2025-01-02T03:04:05.001Z"},
      {"999 ms", {kJan2, 999000000}, "2025-01-02T03:04:05.999Z"},
      // Whole microseconds: 6 digits.
      {"123456 us", {kJan2, 123456000}, "2025-01-02T03:04:05.123456Z"},
      {"1 us", {kJan2, 1000}, "2025-01-02T03:04:05.000001Z"},
      // Anything else: 9 digits.
      {"full nanos", {kJan2, 123456789}, "2025-01-02T03:04:05.123456789Z"},
      {"1 ns", {kJan2, 1}, "2025-01-02T03:04:05.000000001Z"},
      {"100 ns", {kJan2, 100}, "2025-01-02T03:04:05.000000100Z"},
      {"just under a second", {kJan2, 999999999}, "2025-01-02T03:04:05.999999999Z"},
      // Calendar corners.
      {"epoch", {0, 0}, "1970-01-01T00:00:00Z"},
      {"leap day 2000", {951782400, 0}, "2000-02-29T00:00:00Z"},
      {"end of 2024 (leap year)", {1735689599, 0}, "2024-12-31T23:59:59Z"},
      // Before the epoch the seconds count down; the fraction still counts up.
      {"one second before epoch", {-1, 0}, "1969-12-31T23:59:59Z"},
      {"half a second before epoch", {-1, 500000000}, "1969-12-31T23:59:59.500Z"},
      {"one day before epoch", {-86400, 0}, "1969-12-31T00:00:00Z"},
      // Years at and beyond the four-digit range.
      {"year 0", {-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {"last second of 9999", {253402300799, 0}, "9999-12-31T23:59:59Z"},
      {"year 10000 gets a plus sign", {253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {"year 12345", {327403382400, 0}, "+12345-01-01T00:00:00Z"},
      {"year -1 has sign and four digits", {-62167219201, 0}, "-0001-12-31T23:59:59Z"},
      {"year -10000", {-377736739200, 0}, "-10000-01-01T00:00:00Z"},
  };
  // Each case uses "Z" as the suffix. The numeric offset is covered only by the next test.
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t, "Z"), c.expected) << c.name;
}

// The suffix is appended as given, after any fraction, so the offset follows ".123456789"
// directly.
TEST(UtcTimeRfc3339, NumericOffsetSuffixFollowsTheFraction) {
  EXPECT_EQ(format_rfc3339({kJan2, 0}, "+00:00"), "2025-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339({kJan2, 123456789}, "+00:00"), "2025-01-02T03:04:05.123456789+00:00");
}

TEST(UtcTimeCompact, WritesDateDashTimeWithoutSeparators) {
  struct Case {
    const char* name;
    UtcTime t;
    std::string expected;
  };
  // The fraction case keeps the seconds digit at 05 even with 999999999 nanos, because
  // format_compact reads only the seconds field.
  const std::vector<Case> cases = {
      {"typical", {kJan2, 0}, "20250102-030405"},
      // The fraction is dropped, not rounded.
      {"fraction dropped", {kJan2, 999999999}, "20250102-030405"},
      {"epoch", {0, 0}, "19700101-000000"},
      {"last second of a year", {1735689599, 0}, "20241231-235959"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_compact(c.t), c.expected) << c.name;
}

}  // namespace
}  // namespace corvane
