/*
 * Tests order_checks with the first three ids of CHECK_IDS and three ids confirmed absent from it,
 * covering reordering, duplicates, unknown ids and empty input.
 */
#include "report/model/check_order.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "check_ids.h"

namespace corvane::report {
namespace {

TEST(CheckOrder, RegistryOrderThenUnknownIdsAlphabetically) {
  const auto& registry = CHECK_IDS();
  ASSERT_GE(registry.size(), 3u);
  const std::string a = registry[0], b = registry[1], c = registry[2];
  // The expected outputs put these ids after the known ones, which holds only if the registry does
  // not contain them.
  for (const char* unknown : {"zz-site-local", "aa-site-local", "Mm-site-local"})
    ASSERT_EQ(std::find(registry.begin(), registry.end(), unknown), registry.end()) << unknown;
  const struct {
    std::vector<std::string> ids;
    std::vector<std::string> want;
    const char* what;
  } cases[] = {
      {{c, a, b}, {a, b, c}, "the registry's order, not the input's"},
      {{b, b, a, b}, {a, b}, "each id once"},
      {{"zz-site-local", c, "aa-site-local", a}, {a, c, "aa-site-local", "zz-site-local"},
       "unknown ids after the known ones"},
      {{"zz-site-local", "aa-site-local", "Mm-site-local", "aa-site-local"},
       {"Mm-site-local", "aa-site-local", "zz-site-local"}, "unknown ids alone, by byte order"},
      {{}, {}, "no check"},
  };
  // In byte order uppercase 'M' sorts before lowercase 'a', so "Mm-site-local" comes first in the
  // case with only unknown ids.
  for (const auto& k : cases) EXPECT_EQ(order_checks(k.ids), k.want) << k.what;
}

}  // namespace
}  // namespace corvane::report
