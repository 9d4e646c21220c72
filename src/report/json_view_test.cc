/*
 * Renders the shared sample fleet and checks it both as text and as parsed JSON.
 */
#include "report/json_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/report_test_support.h"

namespace corvane::report {
namespace {

TEST(JsonView, WholeFleetAsOneDocument) {
  auto text = render_fleet_json(testing::sample_fleet());
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(text->ends_with("}\n"));
  // Re-parsing with ordered_json and dumping at indent 2 must give the same text back, which pins
  // key order and layout.
  EXPECT_EQ(*text, nlohmann::ordered_json::parse(*text).dump(2) + "\n") << "laid out as a pretty-printed document";
  // Parsed with plain json for lookups by name; the key list is sorted before comparing, so only
  // the set of sections is checked here.
  auto doc = nlohmann::json::parse(*text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"checks", "diff", "drift", "dropped", "findings", "generated", "hosts",
                                            "matrix", "summary", "waivers"}));
  EXPECT_EQ(doc["generated"], "2025-01-31T09:16:40Z");
  EXPECT_EQ(doc["checks"], (nlohmann::json{"disk-io-scheduler", "hba-firmware", "samba-version"}));
  EXPECT_EQ(doc["matrix"]["stor1"]["hba-firmware"], "FAIL") << "cells by host and check id";
  EXPECT_EQ(doc["matrix"]["stor1"], (nlohmann::json{{"disk-io-scheduler", "PASS"}, {"hba-firmware", "FAIL"}, {"samba-version", "PASS"}}));
  EXPECT_EQ(doc["matrix"]["stor4"], nlohmann::json::object()) << "a host not audited has no cells";
  const auto& stor1 = doc["hosts"][0];
  EXPECT_EQ(stor1["name"], "stor1");
  EXPECT_EQ(stor1["version"], "2.1.1-modified (git:7f97590)");
  EXPECT_EQ(stor1["time"], "2025-01-31T09:15:02Z");
  EXPECT_EQ(stor1["results"][1]["waived"]["reason"], "vendor update booked");
  EXPECT_EQ(doc["hosts"][3]["not_audited"], (nlohmann::json{{"stage", "unreachable"}, {"reason", "No route to host"}}));
  EXPECT_EQ(doc["findings"][1]["hosts"][0]["host"], "stor1");
  // The minority group is the one whose output only stor3 has.
  EXPECT_EQ(doc["drift"][2]["groups"][1], (nlohmann::json{{"output", "samba 4.17.11+cvn3"}, {"hosts", {"stor3"}}, {"minority", true}}));
  EXPECT_EQ(doc["diff"]["hosts"][0]["regressions"][0],
            (nlohmann::json{{"check_id", "hba-firmware"}, {"before", "PASS"}, {"after", "FAIL"}}));
  EXPECT_EQ(doc["diff"]["hosts_appeared"], (nlohmann::json{"stor2", "stor3", "stor4"}));
  // The three waivers cover each state once: applied, expired, unused.
  EXPECT_EQ(doc["waivers"][0]["state"], "applied");
  EXPECT_EQ(doc["waivers"][1]["state"], "expired");
  EXPECT_EQ(doc["waivers"][2]["state"], "unused");
  EXPECT_EQ(doc["dropped"][0]["file"], "old/stor1.json");
  // Summary counts are copied from fleet.summary, not recounted by the renderer.
  EXPECT_EQ(doc["summary"], (nlohmann::json{{"hosts", 4}, {"not_audited", 1}, {"checks", 3}, {"pass", 7}, {"fail", 1},
                                            {"warn", 1}, {"waived", 1}, {"drifting", 3}}));
}

}  // namespace
}  // namespace corvane::report
