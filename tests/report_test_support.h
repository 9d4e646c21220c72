#pragma once
// Small fleets for the corvane-report unit tests.

#include <string>
#include <vector>

#include "report/model/fleet.h"

namespace corvane::report::testing {

/// A result of check id with this status and output (suggestion "fix it" unless PASS).
inline CheckResult result(const std::string& id, Status status, const std::string& output = "ok") {
  CheckResult r;
  r.check_id = id;
  r.status = status;
  r.output = output;
  r.suggestion = status == Status::PASS ? "" : "fix it";
  return r;
}

/// A run of host read from file at the given second.
inline HostRun run(const std::string& host, std::vector<CheckResult> results, std::int64_t at = 100,
                   const std::string& file = "") {
  return HostRun{host, RunSource{file.empty() ? host + ".json" : file, UtcTime{at, 0}, std::nullopt, UtcTime{at, 0}, std::nullopt},
                 std::move(results), std::nullopt};
}

/// A waiver valid through the given day.
inline Waiver waiver(const std::string& check, const std::string& hosts, const std::string& reason,
                     std::int64_t expires_at, std::size_t line = 1) {
  return Waiver{check, hosts, reason, "2025-06-30", expires_at, line, std::nullopt};
}

}  // namespace corvane::report::testing

#include "report/model/fleet_builder.h"
#include "report/model/history.h"
#include "report/model/choose_newest.h"

namespace corvane::report::testing {

/// Three hosts and one not audited: an old-firmware FAIL on stor1 (waived),
/// a scheduler WARN on stor2, one other Samba build on stor3, a dropped run,
/// a change since the older run, an expired and an unused waiver.
inline Fleet sample_fleet() {
  auto three = [](Status hba, const std::string& hba_out, Status sched, const std::string& samba) {
    return std::vector<CheckResult>{result("disk-io-scheduler", sched, sched == Status::PASS ? "sda uses mq-deadline" : "sdb uses mq-deadline (expected kyber)"),
                                    result("hba-firmware", hba, hba_out),
                                    result("samba-version", Status::PASS, samba)};
  };
  std::string fw16 = "Controller /c0 firmware: 16.00.01.00";
  HostRun down{"stor4", RunSource{"stor4.error.json", {}, std::nullopt, UtcTime{1738314905, 0}, std::nullopt}, {}, NodeError{"unreachable", "No route to host"}};
  RunSet now = choose_newest({
      run("stor1", three(Status::FAIL, "Controller /c0 firmware: 15.00.00.00", Status::PASS, "samba 4.17.12+cvn1"), 1738314902),
      run("stor1", three(Status::PASS, fw16, Status::PASS, "samba 4.17.12+cvn1"), 1738300000, "old/stor1.json"),
      run("stor2", three(Status::PASS, fw16, Status::WARN, "samba 4.17.12+cvn1"), 1738314903),
      run("stor3", three(Status::PASS, fw16, Status::PASS, "samba 4.17.11+cvn3"), 1738314904),
      down,
  });
  now.runs[0].source.version = "2.1.1-modified (git:7f97590)";
  RunSet before = choose_newest({run("stor1", three(Status::PASS, fw16, Status::PASS, "samba 4.17.12+cvn1"))});
  std::vector<Waiver> ws = {waiver("hba-firmware", "stor1", "vendor update booked", 1738400000, 1),
                            waiver("disk-io-scheduler", "*", "old ticket", 1738000000, 5),
                            waiver("swap-off", "*", "nothing to waive", 1738400000, 9)};
  return build_fleet(now, before, ws, UtcTime{1738315000, 0});
}

/// The sample fleet with one earlier run (2025-01-30T01:20:00Z) in which
/// stor1 already failed its firmware check and stor2 still passed.
inline Fleet sample_fleet_with_history() {
  Fleet fleet = sample_fleet();
  HistoryFold fold(fleet, current_run_time(fleet));
  UtcTime earlier{1738200000, 0};
  fold.add(choose_newest({run("stor1", {result("hba-firmware", Status::FAIL)}, earlier.seconds),
                          run("stor2", {result("disk-io-scheduler", Status::PASS)}, earlier.seconds)}),
           earlier, "res/20250130T012000Z", {});
  fold.finish(fleet);
  return fleet;
}

}  // namespace corvane::report::testing

namespace corvane::report::testing {

/// A remote audit's combined output: nodeA named by its document, two
/// documents of nodeB (a conflict: FAIL and PASS) and one naming nodeC,
/// whose own file is bound to it (that document is dropped).
inline Fleet self_named_fleet() {
  auto doc = [](const std::string& host, Status s, std::size_t offset) {
    HostRun r = run(host, {result("hba-firmware", s, s == Status::PASS ? "firmware 16" : "firmware 15")}, 1738314902,
                    "combined.tsv");
    r.source.offset = offset;
    r.source.self_named = true;
    return r;
  };
  RunSet set = choose_newest({doc("nodeA", Status::PASS, 0), doc("nodeB", Status::FAIL, 812),
                              doc("nodeB", Status::PASS, 1624), doc("nodeC", Status::PASS, 2436),
                              run("nodeC", {result("hba-firmware", Status::FAIL, "firmware 15")}, 1738300000)});
  return build_fleet(std::move(set), std::nullopt, {}, UtcTime{1738315000, 0});
}

}  // namespace corvane::report::testing

namespace corvane::report::testing {

/// The marker of an interrupted run in a directory whose name holds markup
/// and a terminal escape, one earlier run that was interrupted, and a
/// second run whose marker cannot be read (its reason quotes markup too).
inline Fleet incomplete_fleet() {
  Fleet fleet = sample_fleet();
  HistoryFold fold(fleet, current_run_time(fleet));
  UtcTime earlier{1738200000, 0};
  RunSet cut = choose_newest({run("stor1", {result("hba-firmware", Status::FAIL)}, earlier.seconds),
                              not_audited_run("stor2", "res/20250130T012000Z/.incomplete", earlier, "missing",
                                              "the run was interrupted before the node's audit ended")});
  cut.incomplete.push_back(IncompleteRun{"res/20250130T012000Z/.incomplete", earlier, 2, std::nullopt});
  fold.add(std::move(cut), earlier, "res/20250130T012000Z", {});
  fleet.incomplete = {
      IncompleteRun{"res/<blink>\x1b[2J&\"'/.incomplete", UtcTime{1738314900, 0}, 4, std::nullopt},
      IncompleteRun{"res/other/.incomplete", std::nullopt, 0, std::string("not a JSON object <i>\x1b]0;x\x07")},
  };
  fold.finish(fleet);
  return fleet;
}

}  // namespace corvane::report::testing
