/*
 * Renders the fixture fleets from the test support library and parses the text with nlohmann::json
 * to check the document's shape and values. Layout is checked by a round trip: the text must equal
 * its own two-space pretty print plus a line feed. The tests cover the full member set with sample
 * values, history runs and per-finding streaks, self-named hosts with conflicting runs, and
 * incomplete runs whose text must come out escaped. Several tests also render a plain fixture to
 * confirm that optional members stay absent there.
 */
#include "report/output/json_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report_test_support.h"

namespace corvane::report {
namespace {

TEST(JsonView, WholeFleetAsOneDocument) {
  auto text = render_fleet_json(testing::sample_fleet());
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(text->ends_with("}\n"));
  // ordered_json keeps keys in document order, so the dump reproduces the renderer's member order;
  // plain json would sort the keys and fail this comparison.
  EXPECT_EQ(*text, nlohmann::ordered_json::parse(*text).dump(2) + "\n") << "laid out as a pretty-printed document";
  auto doc = nlohmann::json::parse(*text);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // Sorting makes the check independent of member order; "incomplete" is absent because this
  // fixture has no unfinished run.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"checks", "diff", "drift", "dropped", "findings", "generated", "history", "hosts",
                                            "matrix", "summary", "waivers"}));
  EXPECT_EQ(doc["generated"], "2025-01-31T09:16:40Z");
  EXPECT_EQ(doc["checks"], (nlohmann::json{"disk-io-scheduler", "hba-firmware", "samba-version"}));
  EXPECT_EQ(doc["matrix"]["stor1"]["hba-firmware"], "FAIL") << "cells by host and check id";
  EXPECT_EQ(doc["matrix"]["stor1"], (nlohmann::json{{"disk-io-scheduler", "PASS"}, {"hba-firmware", "FAIL"}, {"samba-version", "PASS"}}));
  // stor4 is the host that was not audited, so all its cells are empty and the matrix skips them.
  EXPECT_EQ(doc["matrix"]["stor4"], nlohmann::json::object()) << "a host not audited has no cells";
  const auto& stor1 = doc["hosts"][0];
  EXPECT_EQ(stor1["name"], "stor1");
  EXPECT_EQ(stor1["version"], "2.1.1-modified (git:7f97590)");
  EXPECT_EQ(stor1["time"], "2025-01-31T09:15:02Z");
  // The waived value here is the reduced object from waiver_ref, not the full waiver record.
  EXPECT_EQ(stor1["results"][1]["waived"]["reason"], "vendor update booked");
  EXPECT_EQ(doc["hosts"][3]["not_audited"], (nlohmann::json{{"stage", "unreachable"}, {"reason", "No route to host"}}));
  EXPECT_EQ(doc["findings"][1]["hosts"][0]["host"], "stor1");
  EXPECT_EQ(doc["drift"][2]["groups"][1], (nlohmann::json{{"output", "samba 4.17.11+cvn3"}, {"hosts", {"stor3"}}, {"minority", true}}));
  EXPECT_EQ(doc["diff"]["hosts"][0]["regressions"][0],
            (nlohmann::json{{"check_id", "hba-firmware"}, {"before", "PASS"}, {"after", "FAIL"}}));
  EXPECT_EQ(doc["diff"]["hosts_appeared"], (nlohmann::json{"stor2", "stor3", "stor4"}));
  EXPECT_EQ(doc["waivers"][0]["state"], "applied");
  // Together with the lines around it, this covers all three states that waivers() derives.
  EXPECT_EQ(doc["waivers"][1]["state"], "expired");
  EXPECT_EQ(doc["waivers"][2]["state"], "unused");
  EXPECT_EQ(doc["dropped"][0]["file"], "old/stor1.json");
  // These counters come straight from fleet.summary; the renderer does not recompute them.
  EXPECT_EQ(doc["summary"], (nlohmann::json{{"hosts", 4}, {"not_audited", 1}, {"checks", 3}, {"pass", 7}, {"fail", 1},
                                            {"warn", 1}, {"waived", 1}, {"drifting", 3}}));
}

TEST(JsonView, HistoryPerRunAndPerFinding) {
  auto text = render_fleet_json(testing::sample_fleet());
  ASSERT_TRUE(text.ok());
  // The fixture without history yields a null member, not a missing key.
  EXPECT_TRUE(nlohmann::json::parse(*text)["history"].is_null()) << "no history given";
  text = render_fleet_json(testing::sample_fleet_with_history());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, nlohmann::ordered_json::parse(*text).dump(2) + "\n");
  auto history = nlohmann::json::parse(*text)["history"];
  // The second run has an empty source, so it comes out as null. Neither run carries an incomplete
  // key, because both ended.
  EXPECT_EQ(history["runs"], nlohmann::json::parse(R"([
    {"time": "2025-01-30T01:20:00Z", "source": "res/20250130T012000Z", "hosts": 2, "not_audited": 0, "fail": 1, "warn": 0, "waived": 0},
    {"time": "2025-01-31T09:15:05Z", "source": null, "hosts": 4, "not_audited": 1, "fail": 1, "warn": 1, "waived": 1}])"));
  EXPECT_EQ(history["left_out"], 0);
  // Only cells with a streak are listed, in host order and then check order; waived is the boolean
  // form.
  EXPECT_EQ(history["findings"], nlohmann::json::parse(R"([
    {"host": "stor1", "check_id": "hba-firmware", "status": "FAIL", "waived": true, "since": "2025-01-30T01:20:00Z",
     "runs": 2, "not_audited": 0, "last_pass": null, "changes": 0, "flapping": false},
    {"host": "stor2", "check_id": "disk-io-scheduler", "status": "WARN", "waived": false, "since": "2025-01-31T09:15:05Z",
     "runs": 1, "not_audited": 0, "last_pass": "2025-01-30T01:20:00Z", "changes": 1, "flapping": false}])"));
}

}  // namespace
}  // namespace corvane::report

namespace corvane::report {
namespace {

TEST(JsonView, SelfNamedHostsAndTheRunsOfAConflict) {
  auto text = render_fleet_json(testing::self_named_fleet());
  ASSERT_TRUE(text.ok());
  auto doc = nlohmann::json::parse(*text);
  const auto& hosts = doc["hosts"];
  EXPECT_EQ(hosts[0]["self_named"], true);
  EXPECT_EQ(hosts[1]["self_named"], true);
  // The key is written only when true, so a bound host has no self_named member at all.
  EXPECT_FALSE(hosts[2].contains("self_named")) << "a bound host reads as before";
  EXPECT_FALSE(hosts[0].contains("conflicting"));
  ASSERT_EQ(hosts[1]["conflicting"].size(), 2u);
  // byte is each conflicting run's source offset, and the two runs keep their separate results.
  EXPECT_EQ(hosts[1]["conflicting"][0]["byte"], 812);
  EXPECT_EQ(hosts[1]["conflicting"][0]["results"][0]["status"], "FAIL");
  EXPECT_EQ(hosts[1]["conflicting"][1]["byte"], 1624);
  EXPECT_EQ(hosts[1]["conflicting"][1]["results"][0]["status"], "PASS");
  // A conflicted host's results live only under conflicting, so its matrix row is empty.
  EXPECT_EQ(doc["matrix"]["nodeB"], nlohmann::json::object()) << "a conflict's results are in no cell";
  // For a drop that is not a conflict, kept_file is present and why falls through to "bound".
  EXPECT_EQ(doc["dropped"][2], (nlohmann::json{{"host", "nodeC"}, {"file", "combined.tsv"}, {"kept_file", "nodeC.json"},
                                               {"why", "bound"}}));
  // Results of conflicting runs are not counted in the summary.
  EXPECT_EQ(doc["summary"]["fail"], 1) << "only nodeC's own FAIL counts";

  auto plain = nlohmann::json::parse(*render_fleet_json(testing::sample_fleet()));
  // A fleet with no self-named or conflicted hosts must render neither key on any host.
  for (const auto& h : plain["hosts"]) EXPECT_FALSE(h.contains("self_named") || h.contains("conflicting")) << h.dump();
}

// Each run that did not end is an entry of "incomplete" and marked in the
// history; a complete view has neither member.
TEST(JsonView, IncompleteRunsAndTheirHistory) {
  auto text = render_fleet_json(testing::incomplete_fleet());
  ASSERT_TRUE(text.ok());
  auto doc = nlohmann::json::parse(*text);
  // The marker must survive the round trip byte for byte after parsing.
  EXPECT_EQ(doc["incomplete"][0], (nlohmann::json{{"marker", "res/<blink>\x1b[2J&\"'/.incomplete"},
                                                  {"started", "2025-01-31T09:15:00Z"},
                                                  {"hosts", 4},
                                                  {"problem", nullptr}}));
  EXPECT_EQ(doc["incomplete"][1]["started"], nullptr);
  EXPECT_EQ(doc["incomplete"][1]["problem"], "not a JSON object <i>\x1b]0;x\x07");
  // No raw 0x1b byte may appear in the rendered text; the writer must emit it as a JSON escape,
  // and parsing restores it.
  EXPECT_EQ(text->find('\x1b'), std::string::npos) << "escaped in the JSON text";
  EXPECT_EQ(doc["history"]["runs"][0]["incomplete"], true);
  EXPECT_EQ(doc["history"]["runs"][1]["incomplete"], true);
  // The same history fixture without unfinished runs must have no incomplete member, either at the
  // top level or on any run.
  auto complete = nlohmann::json::parse(*render_fleet_json(testing::sample_fleet_with_history()));
  EXPECT_FALSE(complete.contains("incomplete"));
  for (const auto& r : complete["history"]["runs"]) EXPECT_FALSE(r.contains("incomplete"));
}

}  // namespace
}  // namespace corvane::report
