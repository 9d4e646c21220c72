/*
 * Runs host runs through choose_newest and build_fleet with no old set and no waivers. Each drift
 * group is rendered as "check [output] hosts" plus "(minority)" to check grouping, order and
 * masking.
 */
#include "report/model/drift.h"

#include <gtest/gtest.h>

#include "report/model/fleet_builder.h"
#include "report/model/choose_newest.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;

std::vector<std::string> drift_of(std::vector<HostRun> runs) {
  // With no waivers the zero build time affects nothing the drift depends on.
  Fleet f = build_fleet(choose_newest(std::move(runs)), std::nullopt, {}, UtcTime{});
  std::vector<std::string> out;
  for (const auto& d : f.drift) {
    for (const auto& g : d.groups) {
      std::string line = d.check_id + " [" + g.output + "]";
      for (const auto& h : g.hosts) line += " " + h;
      if (g.minority) line += " (minority)";
      out.push_back(line);
    }
  }
  return out;
}

// In the first case "cvn1" is not masked for n1 because a letter precedes the name, so n1 and n2
// still share one text.
TEST(Drift, GroupsPerDistinctOutputLargestFirst) {
  struct Case {
    std::vector<HostRun> runs;
    std::vector<std::string> drift;
    const char* what;
  } cases[] = {
      {{run("n1", {result("samba-version", Status::PASS, "samba 4.17.12+cvn1")}),
        run("n2", {result("samba-version", Status::PASS, "samba 4.17.12+cvn1")}),
        run("n3", {result("samba-version", Status::PASS, "samba 4.17.11+cvn3")})},
       {"samba-version [samba 4.17.12+cvn1] n1 n2", "samba-version [samba 4.17.11+cvn3] n3 (minority)"},
       "every node PASS, one other build"},
      {{run("n1", {result("ntp-sync", Status::PASS, "n1 is synchronised")}),
        run("n2", {result("ntp-sync", Status::PASS, "n2 is synchronised")})},
       {},
       "the host's own name is taken out"},
      {{run("b", {result("x", Status::PASS, "one")}), run("a", {result("x", Status::PASS, "two")})},
       {"x [two] a", "x [one] b"},
       "equal groups by first host, none a minority"},
      {{run("a", {result("x", Status::PASS, "one")}), run("b", {})}, {}, "a host without the check takes no part"},
  };
  // In the equal-groups case each group holds one host, so a sorts before b and neither is a
  // minority.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drift_of(c.runs), c.drift);
  }
}

TEST(Drift, WithoutHost) {
  EXPECT_EQ(without_host("stor1: stor1.local ok", "stor1"), "<host>: <host>.local ok");
  // Only the standalone n1 is masked: n10 continues with a digit, n1-b with a hyphen, and cvn1 is
  // preceded by a letter.
  EXPECT_EQ(without_host("samba 4.17+cvn1 on n1, n10 and n1-b", "n1"), "samba 4.17+cvn1 on <host>, n10 and n1-b");
  EXPECT_EQ(without_host("nothing", ""), "nothing");
}

}  // namespace
}  // namespace corvane::report
