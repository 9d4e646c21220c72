#include "checks/checks.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The report orders and accepts check ids by kCheckIds alone: the registry
// must hold exactly those checks, in that order.
TEST(CheckRegistry, HoldsTheChecksOfTheIdListInItsOrder) {
  std::vector<std::string> registry;
  for (const auto& c : all_checks()) registry.emplace_back(c->id());
  EXPECT_EQ(registry, CHECK_IDS());
  EXPECT_EQ(available_ids(), CHECK_IDS());
  EXPECT_TRUE(is_check_id("hba-firmware"));
  EXPECT_FALSE(is_check_id("hba_firmware"));
  EXPECT_FALSE(is_check_id(""));
}

}  // namespace
}  // namespace corvane
