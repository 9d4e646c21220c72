/*
 * Tests the ctdb helper fix in three ways. First, with_execute_bits is checked on raw st_mode
 * values. Second, fix_ctdb_helper runs on fake hosts: plans that should succeed are applied and
 * the check must then pass, and hosts that should be refused or left to the operator are matched
 * to their exact texts. Third, plan_ctdb_helper is called directly to cover a metadata read that
 * fails in the check's look or in the fix's own.
 */
#include "fix/ctdb_helper_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"

namespace corvane {
namespace {

const std::string kConf = "/etc/ctdb/ctdb.conf";
const std::string kHelper = "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper";
const std::string kRadosConf =
    "[cluster]\n"
    "\trecovery lock = !/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper ceph client.admin rbd ctdb_lock\n";

TEST(CtdbHelperFixTest, ExecuteBitsFollowTheReadBits) {
  struct Case {
    mode_t mode;
    mode_t with_x;
  };
  // The inputs carry the regular-file type bit, which the result drops. 0100000 gains only the
  // owner's bit (0100), the set-user-ID bit survives (04644 gives 04755), and 0755 is left as it
  // is.
  const std::vector<Case> cases = {
      {0100644, 0755}, {0100600, 0700}, {0100640, 0750}, {0100604, 0705},
      {0100000, 0100}, {0104644, 04755}, {0100444, 0555}, {0100755, 0755},
  };
  for (const auto& c : cases) EXPECT_EQ(with_execute_bits(c.mode), c.with_x) << std::oct << c.mode;
}

Change make_executable(const std::string& from, const std::string& to, mode_t previous, mode_t mode) {
  return {"make the helper executable", kHelper, from, to, SetMode{kHelper, mode, previous}};
}

TEST(CtdbHelperFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"not configured", [](FakePlatform&) {}, {}},
      {"executable", [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         // Already executable, so the check passes and nothing is planned.
         f.add_file(kHelper, "#!/bin/sh\n", 0100755);
       }, {}},
      {"0644", [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         f.add_file(kHelper, "#!/bin/sh\n", 0100644);
       }, {make_executable("0644", "0755", 0644, 0755)}},
      // Only the owner may read: only the owner may run it.
      {"0600", [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         f.add_file(kHelper, "#!/bin/sh\n", 0100600);
       }, {make_executable("0600", "0700", 0600, 0700)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_ctdb_helper();
    EXPECT_EQ(plan.check_id, "ctdb-rados-helper");
    // This check reports FAIL, not WARN, when the helper is configured but not executable.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::FAIL);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    apply_on_fake(f, plan);
    EXPECT_EQ(judge_ctdb_helper(probe_ctdb_helper()).status, Status::PASS);
  }
}

TEST(CtdbHelperFixTest, RefusesWhatIsNotRootsRegularFile) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::optional<std::string> refused;
    std::optional<std::string> manual;
  };
  const std::vector<Case> cases = {
      {"missing", [](FakePlatform&) {}, std::nullopt,
       "Install the ctdb package that provides ctdb_mutex_ceph_rados_helper (packages are never installed by the "
       "fix)"},
      // The check follows the link; the fix never changes what a link points to.
      {"symbolic link",
       [](FakePlatform& f) {
         // The check follows the link and sees the 0644 target. The fix's lstat sees the link
         // itself and refuses.
         f.add_file("/opt/helper", "#!/bin/sh\n", 0100644);
         f.add_symlink(kHelper, "/opt/helper");
       },
       kHelper + " is a symbolic link: its target is left alone", std::nullopt},
      {"fifo", [](FakePlatform& f) { f.add_fifo(kHelper); }, kHelper + " is not a regular file", std::nullopt},
      {"set-user-ID", [](FakePlatform& f) { f.add_file(kHelper, "#!/bin/sh\n", 0104644); },
       kHelper + " has the set-user-ID or set-group-ID bit (mode 4644)", std::nullopt},
      {"set-group-ID", [](FakePlatform& f) { f.add_file(kHelper, "#!/bin/sh\n", 0102640); },
       kHelper + " has the set-user-ID or set-group-ID bit (mode 2640)", std::nullopt},
      {"another owner",
       [](FakePlatform& f) {
         f.add_file(kHelper, "#!/bin/sh\n", 0100644);
         // A non-root owner is refused even though the mode alone would be fixable.
         f.set_owner(kHelper, 1000);
       },
       kHelper + " is owned by uid 1000, not root", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    // Every case configures RADOS locking, so the check looks at the helper.
    f.add_file(kConf, kRadosConf);
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_ctdb_helper();
    EXPECT_EQ(plan.status, Status::FAIL);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.refused, c.refused);
    EXPECT_EQ(plan.manual, c.manual);
  }
}

TEST(CtdbHelperFixTest, UnreadableMetadataIsRefused) {
  // The check's metadata read failed while the fix's lstat succeeded. The refusal is still the
  // check's output, because that test comes before the fix's own metadata is used.
  CtdbHelperFacts unreadable{kRadosConf, true, Result<FileMeta, IoError>(IoError::os(EACCES))};
  CheckPlan plan = plan_ctdb_helper(unreadable, Result<FileMeta, IoError>(FileMeta{0100644, 10, {}, 0}));
  EXPECT_EQ(plan.changes, std::vector<Change>{});
  EXPECT_EQ(plan.refused, "CTDB configured for Ceph RADOS locking but cannot read metadata for " + kHelper + ": " +
                              os_error_text(EACCES));
  // Gone or unreadable between the check's look and the fix's own.
  CtdbHelperFacts not_exec{kRadosConf, true, Result<FileMeta, IoError>(FileMeta{0100644, 10, {}, 0})};
  // The check saw a 0644 helper, but the fix's later lstat fails. The refusal then uses the fix's
  // own message with the OS error text.
  plan = plan_ctdb_helper(not_exec, Result<FileMeta, IoError>(IoError::os(ENOENT)));
  EXPECT_EQ(plan.changes, std::vector<Change>{});
  EXPECT_EQ(plan.refused, "cannot read the metadata of " + kHelper + ": " + os_error_text(ENOENT));
}

}  // namespace
}  // namespace corvane
