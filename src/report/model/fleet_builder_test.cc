/*
 * Tests build_fleet and choose_newest on small run sets built by hand. It covers the column order
 * of the check matrix, which run each host keeps, how findings group hosts, how waivers match,
 * expire or go unused, and gate_fails at each FailOn level. Each test passes its runs through
 * set_of, so build_fleet gets a RunSet shaped by choose_newest. It then compares a flat text form
 * of the result, or the summary counts.
 */
#include "report/model/fleet_builder.h"

#include <gtest/gtest.h>

#include "report/model/choose_newest.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;
using testing::waiver;

// Waivers expire against this time; the Gate test shows a waiver expiring exactly at 1000 already
// counts as expired.
constexpr UtcTime kNow{1000, 0};

// Every fixture goes through choose_newest, so build_fleet never sees two runs of one host.
RunSet set_of(std::vector<HostRun> runs) { return choose_newest(std::move(runs)); }

// "host: STATUS STATUS -" per row, with "*" on waived cells.
std::vector<std::string> matrix_of(const Fleet& f) {
  std::vector<std::string> out;
  for (const auto& row : f.hosts) {
    std::string line = row.name + ":";
    if (row.error) line += " not audited";
    for (const auto& c : row.cells) {
      line += ' ';
      // An empty cell is a check that this host's run did not report; a dash keeps the other
      // columns aligned.
      if (!c) {
        line += '-';
        continue;
      }
      line += status_text(c->result.status);
      // The star marks a cell a waiver applied to; the waiver test expects it on WARN and FAIL
      // cells and never on a PASS.
      if (c->waiver) line += '*';
    }
    out.push_back(line);
  }
  return out;
}

TEST(FleetBuilder, MatrixColumnsInRegistryOrderThenUnknownIdsAlphabetically) {
  Fleet f = build_fleet(set_of({run("node2", {result("zz-local", Status::PASS), result("samba-version", Status::FAIL)}),
                                run("node1", {result("hba-firmware", Status::WARN), result("aa-local", Status::PASS),
                                              result("ceph-tuned-adm", Status::PASS)})}),
                        std::nullopt, {}, kNow);
  // The registered ids keep their registry order whichever host reported them first; aa-local and
  // zz-local are unknown to it and follow, sorted by name.
  EXPECT_EQ(f.checks, (std::vector<std::string>{"ceph-tuned-adm", "hba-firmware", "samba-version", "aa-local", "zz-local"}));
  // Rows come out sorted by host name although node2 was given first.
  EXPECT_EQ(matrix_of(f), (std::vector<std::string>{"node1: PASS WARN - PASS -", "node2: - - FAIL - PASS"}));
  EXPECT_EQ(f.summary.hosts, 2u);
  EXPECT_EQ(f.summary.checks, 5u);
  // The counts are per cell: node1's ceph-tuned-adm and aa-local passes plus node2's zz-local pass
  // make 3.
  EXPECT_EQ(f.summary.pass, 3u);
  EXPECT_EQ(f.summary.warn, 1u);
  EXPECT_EQ(f.summary.fail, 1u);
}

TEST(FleetBuilder, NewestRunPerHostWinsAndTheDroppedFileIsNamed) {
  // n1 has three files at 200, 300 and 100, so the one at 300 is kept; n2 has two files with the
  // same time 100, which is a tie.
  RunSet s = set_of({run("n1", {result("swap-off", Status::FAIL)}, 200, "mid.json"),
                     run("n1", {result("swap-off", Status::PASS)}, 300, "new.json"),
                     run("n1", {result("swap-off", Status::WARN)}, 100, "old.json"),
                     run("n2", {result("swap-off", Status::PASS)}, 100, "n2a.json"),
                     run("n2", {result("swap-off", Status::WARN)}, 100, "n2b.json")});
  ASSERT_EQ(s.runs.size(), 2u);
  EXPECT_EQ(s.runs[0].source.file, "new.json");
  // A tie becomes an error row for the host rather than an arbitrary pick between its files.
  ASSERT_TRUE(s.runs[1].error) << "a tie shows neither run";
  EXPECT_EQ(s.runs[1].error->stage, "conflict");
  EXPECT_EQ(s.runs[1].error->reason, "conflicting documents: n2a.json, n2b.json");
  std::vector<std::string> dropped;
  // Each dropped file names the file kept in its place, or conflict when a tie kept neither.
  for (const auto& d : s.dropped) dropped.push_back(d.host + " " + d.file + " -> " + (d.conflict ? "conflict" : d.kept_file));
  EXPECT_EQ(dropped, (std::vector<std::string>{"n1 mid.json -> new.json", "n1 old.json -> new.json",
                                               "n2 n2a.json -> conflict", "n2 n2b.json -> conflict"}));
}

TEST(FleetBuilder, FindingsGroupHostsSharingOneOutput) {
  // c and a report the same status and output, so they form one group; e only passes and forms no
  // group.
  Fleet f = build_fleet(set_of({run("c", {result("hba-firmware", Status::FAIL, "fw 15")}),
                                run("a", {result("hba-firmware", Status::FAIL, "fw 15"), result("swap-off", Status::WARN)}),
                                run("b", {result("hba-firmware", Status::WARN, "no storcli")}),
                                run("d", {result("hba-firmware", Status::FAIL, "fw 14")}),
                                run("e", {result("hba-firmware", Status::PASS, "fw 16")})}),
                        std::nullopt, {}, kNow);
  std::vector<std::string> got;
  for (const auto& g : f.findings) {
    std::string hosts;
    for (const auto& h : g.hosts) hosts += " " + h.host;
    got.push_back(g.check_id + " " + std::string(status_text(g.status)) + " " + g.output + ":" + hosts);
  }
  // Hosts inside a group are sorted by name even though c was given before a; the same check with
  // other output or another status forms a separate group.
  EXPECT_EQ(got, (std::vector<std::string>{"swap-off WARN ok: a", "hba-firmware FAIL fw 15: a c",
                                           "hba-firmware FAIL fw 14: d", "hba-firmware WARN no storcli: b"}));
}

TEST(FleetBuilder, WaiversApplyExpireAndGoUnused) {
  // The last argument of waiver is not interpreted here; only the pattern, the reason text and the
  // expiry time matter to these expectations.
  std::vector<Waiver> ws = {
      waiver("hba-firmware", "stor[12]", "vendor update booked", 2000, 1),
      waiver("hba-firmware", "*", "expired long ago", 900, 5),
      waiver("swap-off", "*", "never matches a finding", 2000, 9),
      waiver("samba-version", "stor*", "PASS cells are not findings", 2000, 13),
  };
  Fleet f = build_fleet(set_of({run("stor1", {result("hba-firmware", Status::FAIL), result("samba-version", Status::PASS)}),
                                run("stor3", {result("hba-firmware", Status::FAIL), result("swap-off", Status::PASS)}),
                                run("stor2", {result("hba-firmware", Status::WARN)})}),
                        std::nullopt, ws, kNow);
  // stor[12] covers stor1 and stor2 but not stor3, and the "*" waiver expired at 900, before kNow,
  // so stor3's FAIL stays unmarked.
  EXPECT_EQ(matrix_of(f), (std::vector<std::string>{"stor1: - FAIL* PASS", "stor2: - WARN* -", "stor3: PASS FAIL -"}));
  ASSERT_EQ(f.waivers.size(), 4u);
  // One waiver can match several cells: stor1's FAIL and stor2's WARN make 2.
  EXPECT_EQ(f.waivers[0].matches, 2u);
  EXPECT_TRUE(f.waivers[1].expired);
  EXPECT_EQ(f.waivers[1].matches, 0u);
  EXPECT_FALSE(f.waivers[1].unused()) << "expired is listed as expired, not as unused";
  // The only swap-off cell is stor3's PASS, and a PASS is never waived, so this waiver is unused.
  EXPECT_TRUE(f.waivers[2].unused());
  EXPECT_TRUE(f.waivers[3].unused());
  EXPECT_EQ(f.summary.waived, 2u);
  EXPECT_TRUE(gate_fails(f, FailOn::Fail)) << "stor3's FAIL is not waived";
}

TEST(FleetBuilder, Gate) {
  auto fleet = [](std::vector<HostRun> runs, std::vector<Waiver> ws = {}) {
    return build_fleet(set_of(std::move(runs)), std::nullopt, ws, kNow);
  };
  // A run with a NodeError and no results stands for a host that was not audited.
  HostRun down{"n9", RunSource{"n9.error.json", {}, std::nullopt, {}, std::nullopt}, {}, NodeError{"timeout", "no answer"}};
  struct Case {
    Fleet f;
    bool never, fail, warn;
    const char* what;
  } cases[] = {
      {fleet({run("a", {result("x", Status::PASS)})}), false, false, false, "all PASS"},
      {fleet({run("a", {result("x", Status::WARN)})}), false, false, true, "a WARN"},
      {fleet({run("a", {result("x", Status::FAIL)})}), false, true, true, "a FAIL"},
      {fleet({run("a", {result("x", Status::FAIL)})}, {waiver("x", "a", "r", 2000)}), false, false, false, "waived FAIL"},
      {fleet({run("a", {result("x", Status::FAIL)})}, {waiver("x", "a", "r", 1000)}), false, true, true,
       "a waiver expiring at now no longer applies"},
      {fleet({run("a", {result("x", Status::PASS)}), down}), false, true, true, "a host not audited"},
  };
  // The never column is false in every case: at that level nothing fails the gate.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gate_fails(c.f, FailOn::Never), c.never);
    EXPECT_EQ(gate_fails(c.f, FailOn::Fail), c.fail);
    EXPECT_EQ(gate_fails(c.f, FailOn::Warn), c.warn);
  }
}

}  // namespace
}  // namespace corvane::report
