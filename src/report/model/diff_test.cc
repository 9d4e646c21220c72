/*
 * Builds old and new run sets through choose_newest and checks each kind of change diff_runs
 * reports. A StatusChange list is rendered as " id:BEFORE>AFTER" for comparison.
 */
#include "report/model/diff.h"

#include <gtest/gtest.h>

#include "report/model/choose_newest.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using testing::result;
using testing::run;

std::string changes(const std::vector<StatusChange>& list) {
  std::string out;
  for (const auto& c : list)
    out += " " + c.check_id + ":" + std::string(status_text(c.before)) + ">" + std::string(status_text(c.after));
  return out;
}

TEST(Diff, RegressionsFixesAppearedDisappeared) {
  RunSet before = choose_newest({
      run("n1", {result("ceph-tuned-adm", Status::PASS), result("hba-firmware", Status::WARN),
                 result("swap-off", Status::FAIL), result("samba-version", Status::PASS),
                 result("ntp-sync", Status::WARN)}),
      run("n2", {result("swap-off", Status::PASS)}),
      run("gone", {result("swap-off", Status::PASS)}),
  });
  RunSet after = choose_newest({
      run("n1", {result("ceph-tuned-adm", Status::WARN), result("hba-firmware", Status::FAIL),
                 result("swap-off", Status::PASS), result("ntp-sync", Status::WARN), result("hugepages", Status::PASS)}),
      run("n2", {result("swap-off", Status::PASS)}),
      run("new", {result("swap-off", Status::PASS)}),
  });
  FleetDiff d = diff_runs(before, after);
  // n2 has the same single PASS in both runs, and n1's ntp-sync stays WARN, so neither adds an
  // entry.
  ASSERT_EQ(d.hosts.size(), 1u) << "n2 did not change";
  const HostDiff& h = d.hosts[0];
  EXPECT_EQ(h.host, "n1");
  // ceph-tuned-adm PASS to WARN and hba-firmware WARN to FAIL both raise severity; their order
  // comes from order_checks.
  EXPECT_EQ(changes(h.regressions), " ceph-tuned-adm:PASS>WARN hba-firmware:WARN>FAIL");
  // swap-off going FAIL to PASS lowers severity from 2 to 0, which makes it a fix.
  EXPECT_EQ(changes(h.fixes), " swap-off:FAIL>PASS");
  EXPECT_EQ(h.appeared, std::vector<std::string>{"hugepages"});
  EXPECT_EQ(h.disappeared, std::vector<std::string>{"samba-version"});
  EXPECT_EQ(d.appeared, std::vector<std::string>{"new"});
  EXPECT_EQ(d.disappeared, std::vector<std::string>{"gone"});
}

}  // namespace
}  // namespace corvane::report
