/*
 * Exercises the ctdb-rados-helper check against a FakePlatform installed through ScopedPlatform,
 * so every file read and stat hits scripted entries rather than the host. A table test drives the
 * whole check from configuration text and helper mode to status, output and suggestion. Two tests
 * pin down the probing order by recording which files were read and which paths were stat'ed. A
 * FakePlatform subclass makes only the second helper stat fail, a 6 MiB configuration checks that
 * the search is not cut short, and hand-built CtdbHelperFacts test judge_ctdb_helper on its own.
 */
#include "checks/ctdb_rados_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

// Literal copies of the header's paths, so if CTDB_CONFIG_PATHS or CTDB_RADOS_HELPER_PATH change,
// these tests stop matching.
const std::string kConf = "/etc/ctdb/ctdb.conf";
const std::string kSysconfig = "/etc/sysconfig/ctdb";
const std::string kHelper = "/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper";

// kRadosConf names the helper in a recovery lock line; kPlainConf points the lock at an ordinary
// file and never mentions the helper.
const std::string kRadosConf =
    "[cluster]\n"
    "\trecovery lock = !/usr/libexec/ctdb/ctdb_mutex_ceph_rados_helper ceph client.admin rbd ctdb_lock\n"
    "[logging]\n"
    "\tlocation = syslog\n";
const std::string kPlainConf =
    "[cluster]\n"
    "\trecovery lock = /clusterfs/.ctdb/reclock\n";

const char kNotConfigured[] = "CTDB not configured \u2014 skipping";
const char kNoRados[] = "CTDB not configured for Ceph RADOS locking \u2014 skipping";
const std::string kNotFound =
    "CTDB configured for Ceph RADOS locking but helper not found at " + kHelper;
const char kInstall[] = "Install the ctdb package that provides ctdb_mutex_ceph_rados_helper";
const std::string kNotExec =
    "CTDB configured for Ceph RADOS locking but helper is not executable at " + kHelper;
const std::string kChmod = "Set executable permission: chmod +x " + kHelper;
const std::string kOk = "CTDB Rados helper is present and executable: " + kHelper;

TEST(CtdbRadosHelper, ConfigurationAndHelperDecideTheRow) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because every setup lambda in the table captures nothing.
    void (*setup)(FakePlatform&);
    Status status;
    std::string output;
    std::string suggestion;
  };
  const std::vector<Case> cases = {
      {"no configuration files", [](FakePlatform&) {}, Status::PASS, kNotConfigured, ""},
      {"both unreadable",
       [](FakePlatform& f) {
         // An unreadable file counts the same as an absent one, so with both unreadable the result
         // is "not configured".
         f.add_unreadable(kConf, EACCES);
         f.add_unreadable(kSysconfig, EACCES);
       },
       Status::PASS, kNotConfigured, ""},
      // The first readable file decides even when only the second names the helper.
      {"ctdb.conf without helper, sysconfig with it",
       [](FakePlatform& f) {
         f.add_file(kConf, kPlainConf);
         f.add_file(kSysconfig, "CTDB_RECOVERY_LOCK=\"!" + kHelper + "\"\n");
         // The helper is present and executable, yet the verdict stops at the first file's lack of
         // a mention.
         f.add_file(kHelper, "", 0100755);
       },
       Status::PASS, kNoRados, ""},
      {"ctdb.conf unreadable, sysconfig names the helper",
       [](FakePlatform& f) {
         f.add_unreadable(kConf, EACCES);
         f.add_file(kSysconfig, "CTDB_RECOVERY_LOCK=\"!" + kHelper + " ceph client.admin rbd lock\"\n");
         f.add_file(kHelper, "", 0100755);
       },
       Status::PASS, kOk, ""},
      // Invalid UTF-8 counts as unreadable, so the second file is tried.
      {"ctdb.conf not utf-8, sysconfig names the helper",
       [](FakePlatform& f) {
         f.add_file(kConf, "recovery lock = \xff" + kHelper);
         // The mention sits in a comment line and no helper file exists, so the check gets past
         // the configuration and fails on presence.
         f.add_file(kSysconfig, "# ctdb_mutex_ceph_rados_helper\n");
       },
       Status::FAIL, kNotFound, kInstall},
      // A mention in a comment counts.
      {"helper only in a comment",
       [](FakePlatform& f) {
         f.add_file(kConf, "# recovery lock = !" + kHelper + "\n" + kPlainConf);
         // 0100000 is the regular-file type bits and 0700 the permissions, the form used by every
         // mode in this table.
         f.add_file(kHelper, "", 0100700);
       },
       Status::PASS, kOk, ""},
      {"helper name in other case",
       [](FakePlatform& f) { f.add_file(kConf, "recovery lock = !/usr/libexec/ctdb/CTDB_MUTEX_CEPH_RADOS_HELPER\n"); },
       Status::PASS, kNoRados, ""},
      {"empty ctdb.conf", [](FakePlatform& f) { f.add_file(kConf, ""); }, Status::PASS, kNoRados, ""},
      {"helper missing", [](FakePlatform& f) { f.add_file(kConf, kRadosConf); }, Status::FAIL, kNotFound,
       kInstall},
      // stat follows links: a dangling link reads as ENOENT.
      {"helper a dangling link",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         f.add_stat_error(kHelper, ENOENT);
       },
       Status::FAIL, kNotFound, kInstall},
      {"helper metadata not readable",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         // A failing first stat is reported as "not found" whatever its errno, unlike a failure on
         // the second read.
         f.add_stat_error(kHelper, EACCES);
       },
       Status::FAIL, kNotFound, kInstall},
      {"helper mode 0644",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         // 0644 has none of the three execute bits, giving the chmod suggestion.
         f.add_file(kHelper, "#!/bin/sh\n", 0100644);
       },
       Status::FAIL, kNotExec, kChmod},
      {"helper mode 0700",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         f.add_file(kHelper, "", 0100700);
       },
       Status::PASS, kOk, ""},
      // Also what a link to an executable reads as, metadata being read through links.
      {"helper mode 0754",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         f.add_file(kHelper, "", 0100754);
       },
       Status::PASS, kOk, ""},
      // Any one execute bit is enough.
      {"others may execute only",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         // 0601 sets only the others' execute bit (the final 1).
         f.add_file(kHelper, "", 0100601);
       },
       Status::PASS, kOk, ""},
      // Set-id and sticky bits are not execute bits.
      {"setuid without execute",
       [](FakePlatform& f) {
         f.add_file(kConf, kRadosConf);
         // 07666 splits into 07000 for the set-id and sticky bits and 0666 for read and write, so
         // all three execute bits are clear.
         f.add_file(kHelper, "", 0107666);
       },
       Status::FAIL, kNotExec, kChmod},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case keeps files and recorded reads from leaking between rows.
    FakePlatform fake;
    ScopedPlatform scope(fake);
    c.setup(fake);
    CheckResult r = CtdbRadosHelperCheck().run();
    EXPECT_EQ(r.check_id, "ctdb-rados-helper");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.suggestion, c.suggestion);
    // The check must decide from files and metadata alone, launching no commands.
    EXPECT_TRUE(fake.commands_run.empty());
  }
}

// When the first file reads but does not mention the helper, the second file is never opened and
// the helper is never stat'ed.
TEST(CtdbRadosHelper, ReadsOnlyTheFirstReadableFile) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file(kConf, kPlainConf);
  fake.add_file(kSysconfig, kRadosConf);
  (void)CtdbRadosHelperCheck().run();
  EXPECT_THAT(fake.files_read, ElementsAre(kConf));
  EXPECT_TRUE(fake.stats.empty());
}

// ctdb.conf is absent, so both paths are read; RADOS locking is then configured and the helper is
// stat'ed once for presence and again for its mode.
TEST(CtdbRadosHelper, ReadsTheHelperMetadataTwice) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file(kSysconfig, kRadosConf);
  fake.add_file(kHelper, "", 0100755);
  (void)CtdbRadosHelperCheck().run();
  EXPECT_THAT(fake.files_read, ElementsAre(kConf, kSysconfig));
  EXPECT_THAT(fake.stats, ElementsAre(kHelper, kHelper));
}

// The helper becomes inaccessible between the presence test and the permission test.
class HelperVanishes : public FakePlatform {
 public:
  explicit HelperVanishes(int err) : err_(err) {}
  Result<FileMeta, IoError> stat(const std::string& path) override {
    // The base stat runs on every call, and only the helper's second result is replaced.
    auto meta = FakePlatform::stat(path);
    // The counter makes the first helper stat (presence) succeed and the second (permission) fail;
    // any later call gets the base result again.
    if (path == kHelper && ++helper_stats_ == 2) return IoError::os(err_);
    return meta;
  }

 private:
  int err_;
  int helper_stats_ = 0;
};

// Unlike a failure on the first stat, a failure here keeps its error text in the form "message (os
// error N)", even for ENOENT.
TEST(CtdbRadosHelper, SecondMetadataReadFailureIsReportedWithItsError) {
  struct Case {
    int err;
    std::string message;
  };
  const std::vector<Case> cases = {
      {EACCES, "Permission denied (os error 13)"},
      {ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    HelperVanishes fake(c.err);
    ScopedPlatform scope(fake);
    fake.add_file(kConf, kRadosConf);
    fake.add_file(kHelper, "", 0100755);
    CheckResult r = CtdbRadosHelperCheck().run();
    EXPECT_EQ(r.status, Status::FAIL);
    EXPECT_EQ(r.output, "CTDB configured for Ceph RADOS locking but cannot read metadata for " + kHelper +
                            ": " + c.message);
    EXPECT_EQ(r.suggestion, "Check file permissions and ownership");
  }
}

TEST(CtdbRadosHelper, HugeConfigurationIsSearchedWhole) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  // The name follows 6 MiB of '#'; the outcome kNotFound rather than kNoRados shows the mention
  // was found past that size.
  std::string conf(6 * 1024 * 1024, '#');
  conf += "ctdb_mutex_ceph_rados_helper";
  fake.add_file(kConf, conf);
  CheckResult r = CtdbRadosHelperCheck().run();
  EXPECT_EQ(r.output, kNotFound);
}

// g++ 12 at -O3 takes the optional members of this table's aggregates for
// uninitialised (a known false positive of -Wmaybe-uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(CtdbRadosHelper, JudgeFromFacts) {
  // Built from the header constant, so these rows follow that path if it changes.
  const std::string helper(CTDB_RADOS_HELPER_PATH);
  const std::string rados = "[cluster]\nrecovery lock = !" + helper + " ceph client.admin rbd lock\n";
  struct Case {
    const char* name;
    CtdbHelperFacts facts;
    Status status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no configuration", {std::nullopt, false, std::nullopt}, Status::PASS, "CTDB not configured \u2014 skipping"},
      {"no RADOS locking", {"[cluster]\n", false, std::nullopt}, Status::PASS,
       "CTDB not configured for Ceph RADOS locking \u2014 skipping"},
      {"helper missing", {rados, false, std::nullopt}, Status::FAIL,
       "CTDB configured for Ceph RADOS locking but helper not found at " + helper},
      {"second metadata read failed", {rados, true, Result<FileMeta, IoError>(IoError::os(EACCES))}, Status::FAIL,
       "CTDB configured for Ceph RADOS locking but cannot read metadata for " + helper +
           ": Permission denied (os error 13)"},
      {"not executable", {rados, true, Result<FileMeta, IoError>(FileMeta{0100644, 10, std::nullopt})}, Status::FAIL,
       "CTDB configured for Ceph RADOS locking but helper is not executable at " + helper},
      {"group execute bit is enough", {rados, true, Result<FileMeta, IoError>(FileMeta{0100614, 10, std::nullopt})}, Status::PASS,
       "CTDB Rados helper is present and executable: " + helper},
  };
  for (const auto& c : cases) {
    // judge_ctdb_helper reads no files, so no fake platform is needed here.
    Verdict v = judge_ctdb_helper(c.facts);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.output, c.output) << c.name;
  }
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace corvane
