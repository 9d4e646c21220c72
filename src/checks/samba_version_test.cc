/*
 * Tests the "samba-version" check in three parts. A table drives judge_samba_packages directly
 * over marked, unmarked and odd versions. run() is then exercised on a fake platform with an
 * os-release file and one listing program per case, checking which tool is invoked and that
 * "samba*" is its last argument. A final test registers no program and makes the host-name lookup
 * fail, and it expects a PASS with the "none installed" text and no origin host.
 */
#include "checks/samba_version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

// Shared by the empty-list judge case, the runs whose listing yields nothing, and the no-tool
// test.
const char kNone[] = "No Samba packages installed \u2014 skipping version check";
const char kSuggest[] =
    "Install the Corvane Samba packages from the corvane repository for all samba packages";

TEST(SambaVersion, JudgesMarkedAndUnmarkedPackages) {
  struct Case {
    const char* name;
    std::vector<Package> packages;
    Status status;
    std::string output;
    std::string suggestion;
  };
  const std::vector<Case> cases = {
      {"none installed", {}, Status::PASS, kNone, ""},
      {"three marked",
       {{"samba", "2:4.19.5+cvn1-1"}, {"samba-common", "2:4.19.5+cvn1-1"}, {"samba-libs", "2:4.19.5+cvn1-1"}},
       Status::PASS,
       "All 3 Samba packages verified: samba 2:4.19.5+cvn1-1, samba-common 2:4.19.5+cvn1-1, "
       "samba-libs 2:4.19.5+cvn1-1",
       ""},
      // Only the unmarked ones are listed, in the tool's order.
      {"two of five unmarked",
       {{"samba", "4.19.5-1.cvn.el9"},
        {"samba-client", "4.18.6-101.el9_3"},
        {"samba-common", "4.19.5-1.cvn.el9"},
        {"samba-libs", "4.19.5-1.cvn.el9"},
        {"samba-winbind", "4.18.6-101.el9_3"}},
       Status::FAIL,
       "2 of 5 Samba packages are NOT the Corvane build: samba-client 4.18.6-101.el9_3, "
       "samba-winbind 4.18.6-101.el9_3",
       kSuggest},
      // The marker is found whatever its letter case.
      {"upper-case marker", {{"samba", "4.19.5-CVN1"}, {"samba-common", "4.19.5-Cvn1"}}, Status::PASS,
       "All 2 Samba packages verified: samba 4.19.5-CVN1, samba-common 4.19.5-Cvn1", ""},
      // The name does not count, only the version.
      {"marker only in the name", {{"samba-cvn-tools", "4.19.5-1"}}, Status::FAIL,
       "1 of 1 Samba packages are NOT the Corvane build: samba-cvn-tools 4.19.5-1", kSuggest},
      // A split marker is no marker.
      {"marker letters apart", {{"samba", "4.19.5-c.v.n"}}, Status::FAIL,
       "1 of 1 Samba packages are NOT the Corvane build: samba 4.19.5-c.v.n", kSuggest},
      // An rpm line with an empty version renders as name and a space.
      {"empty version", {{"samba", ""}}, Status::FAIL,
       "1 of 1 Samba packages are NOT the Corvane build: samba ", kSuggest},
      {"duplicates counted", {{"samba", "1"}, {"samba", "1"}}, Status::FAIL,
       "2 of 2 Samba packages are NOT the Corvane build: samba 1, samba 1", kSuggest},
  };
  // SCOPED_TRACE attaches the case name to every failure inside the iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict v = judge_samba_packages(c.packages);
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.output, c.output);
    EXPECT_EQ(v.suggestion, c.suggestion);
  }
}

TEST(SambaVersion, RunListsSambaPackagesThroughThePackageTool) {
  struct Case {
    const char* name;
    std::string os_release;
    std::string program;
    FakeProgram listing;
    Status status;
    std::string output;
  };
  // The first Debian case expects only the two "ii" lines to be counted: the "rc" entry must not
  // appear in the total of 2. A garbled listing is expected to yield no package at all, and so a
  // PASS.
  const std::vector<Case> cases = {
      {"debian with marked and unmarked", "ID=debian\n", "dpkg-query",
       prints("ii \tsamba\t2:4.19.5+cvn1-1\nrc \tsamba-ad-dc\t2:4.17.12\nii \tsamba-common\t2:4.17.12+dfsg-0+deb12u1\n"),
       Status::FAIL, "1 of 2 Samba packages are NOT the Corvane build: samba-common 2:4.17.12+dfsg-0+deb12u1"},
      {"rocky, all marked", "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "rpm",
       prints("samba\t4.19.5-1.cvn.el9\nsamba-common\t4.19.5-1.cvn.el9\n"), Status::PASS,
       "All 2 Samba packages verified: samba 4.19.5-1.cvn.el9, samba-common 4.19.5-1.cvn.el9"},
      {"debian, nothing matches", "ID=debian\n", "dpkg-query",
       prints("", 1, "dpkg-query: no packages found matching samba*\n"), Status::PASS, kNone},
      {"garbled listing", "ID=debian\n", "dpkg-query",
       prints("\xff\xfegarbage\n\t\t\t\n"), Status::PASS,
       kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_file("/etc/os-release", c.os_release);
    fake.add_program(c.program, c.listing);
    CheckResult r = SambaVersionCheck().run();
    EXPECT_EQ(r.check_id, "samba-version");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    // Exactly one listing command per run: the tool is chosen from os-release, and no second tool
    // is tried.
    ASSERT_EQ(fake.commands_run.size(), 1u);
    EXPECT_EQ(fake.commands_run[0][0], c.program);
    EXPECT_EQ(fake.commands_run[0].back(), "samba*");
    EXPECT_EQ(r.origin_host, "node1");
  }
}

// Neither os-release nor any package program is registered, so nothing can be listed.
TEST(SambaVersion, NoPackageToolAtAllPasses) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.hostname_error = EPERM;
  CheckResult r = SambaVersionCheck().run();
  EXPECT_EQ(r.status, Status::PASS);
  EXPECT_EQ(r.output, kNone);
  EXPECT_EQ(r.suggestion, "");
  EXPECT_FALSE(r.origin_host.has_value());
}

}  // namespace
}  // namespace corvane
