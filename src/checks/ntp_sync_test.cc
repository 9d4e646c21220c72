/*
 * Tests the "ntp-sync" check against a fake platform that is installed for each case's scope. A
 * table of timedatectl outputs drives run(), and each result is compared with one of two fixed
 * verdicts. Every run must execute exactly one command with fixed arguments and read no file, so
 * the check decides from that command's standard output alone. Further tests fix that the
 * timestamp comes from a clock read after the probe, that a failed host-name lookup only empties
 * origin_host, and that judge_ntp_sync maps the output straight to a verdict.
 */
#include "checks/ntp_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

// The exact argument vector each run must issue; it is compared element by element, so an extra or
// reordered argument fails.
const std::vector<std::string> kArgv = {"timedatectl", "show", "-p", "NTPSynchronized"};
const char kPassText[] = "NTP synchronization is active";
const char kWarnText[] = "System clock is not synchronized";
const char kWarnSuggestion[] = "Install and start `chrony` or `ntpd` to enable time sync";

TEST(NtpSyncCheck, IdAndDescription) {
  NtpSyncCheck check;
  EXPECT_EQ(check.id(), "ntp-sync");
  EXPECT_EQ(check.description(), "Ensures system clock is synchronized via NTP/Chrony");
}

TEST(NtpSyncCheck, DecidesFromTimedatectlOutput) {
  struct Case {
    const char* name;
    std::optional<FakeProgram> program;  // nullopt: timedatectl not installed
    bool synced;
  };
  // Builds a program that starts, prints out on stdout and err on stderr, and exits with code; the
  // defaults give a clean exit and a silent stderr.
  auto prints = [](std::string out, int code = 0, std::string err = "") {
    FakeProgram p;
    p.out = std::move(out);
    p.err = std::move(err);
    p.code = code;
    return p;
  };
  // A program that is registered but fails to start with EACCES, unlike the nullopt case where
  // nothing is registered; both must end in WARN.
  FakeProgram not_executable;
  not_executable.start_error = EACCES;
  const std::vector<Case> cases = {
      // The usual answer of a synchronised host.
      {"yes with line feed", prints("NTPSynchronized=yes\n"), true},
      {"no", prints("NTPSynchronized=no\n"), false},
      // No system manager: nothing on stdout, an error on stderr, exit 1.
      {"empty output, non-zero exit",
       prints("", 1, "System has not been booted with systemd as init system (PID 1). Can't "
                     "operate.\nFailed to connect to bus: Host is down\n"),
       false},
      {"whitespace only", prints(" \n\t\n"), false},
      // The test is case-sensitive.
      {"upper-case YES", prints("NTPSynchronized=YES\n"), false},
      // Any "yes" substring counts, even inside a longer word.
      {"yes inside yesterday", prints("yesterday\n"), true},
      // Exit status and stderr are not looked at.
      {"yes with failing exit", prints("NTPSynchronized=yes\n", 1, "warning\n"), true},
      {"yes only on stderr", prints("NTPSynchronized=no\n", 0, "yes\n"), false},
      // Invalid bytes are replaced, not a reason to give up.
      {"invalid byte after yes", prints("NTPSynchronized=yes\xFF\n"), true},
      {"invalid byte splits yes", prints("NTPSynchronized=ye\xFFs\n"), false},
      // Not installed, or not startable.
      {"not installed", std::nullopt, false},
      {"not executable", not_executable, false},
  };
  // Each case gets a fresh fake, so commands_run and files_read hold only that case's activity.
  for (const auto& c : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    if (c.program) fake.add_program("timedatectl", *c.program);
    CheckResult r = NtpSyncCheck().run();
    EXPECT_EQ(r.check_id, "ntp-sync") << c.name;
    if (c.synced) {
      EXPECT_EQ(r.status, Status::PASS) << c.name;
      EXPECT_EQ(r.output, kPassText) << c.name;
      EXPECT_EQ(r.suggestion, "") << c.name;
    } else {
      EXPECT_EQ(r.status, Status::WARN) << c.name;
      EXPECT_EQ(r.output, kWarnText) << c.name;
      EXPECT_EQ(r.suggestion, kWarnSuggestion) << c.name;
    }
    // With no host-name error set, the fake's name "node1" is expected to be copied into the
    // result.
    EXPECT_EQ(r.origin_host, std::optional<std::string>("node1")) << c.name;
    // Exactly one command, with exactly these arguments.
    EXPECT_THAT(fake.commands_run, ElementsAre(kArgv)) << c.name;
    EXPECT_TRUE(fake.files_read.empty()) << c.name;
  }
}

TEST(NtpSyncCheck, StampsTheResultAfterProbing) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::optional<UtcTime> clock_at_probe;
  // The callback records the fake clock at the moment of the probe, so the result's timestamp can
  // be checked against a time taken after the command ran.
  fake.add_program("timedatectl", [&](const std::vector<std::string>&) {
    clock_at_probe = fake.clock;
    FakeProgram p;
    p.out = "NTPSynchronized=yes\n";
    return p;
  });
  CheckResult r = NtpSyncCheck().run();
  ASSERT_TRUE(clock_at_probe.has_value());
  // A clock read before the probe would have given an earlier time.
  EXPECT_EQ(r.timestamp, *clock_at_probe);
  // The test relies on each clock read advancing the fake by one second, so one tick past the
  // probe means a single read.
  EXPECT_EQ(fake.clock.seconds, clock_at_probe->seconds + 1);  // read exactly once
}

TEST(NtpSyncCheck, HostNameFailureLeavesOriginHostAbsent) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  // Even with the host-name lookup failing with EPERM, the check still judges "no" as WARN; only
  // origin_host is left empty.
  fake.hostname_error = EPERM;
  fake.add_program("timedatectl", FakeProgram{"NTPSynchronized=no\n", "", true, 0, 0});
  CheckResult r = NtpSyncCheck().run();
  EXPECT_EQ(r.status, Status::WARN);
  EXPECT_FALSE(r.origin_host.has_value());
}

TEST(NtpSyncCheck, JudgeFromOutput) {
  const Verdict synced{Status::PASS, "NTP synchronization is active", ""};
  const Verdict not_synced{Status::WARN, "System clock is not synchronized",
                           "Install and start `chrony` or `ntpd` to enable time sync"};
  struct Case {
    std::optional<std::string> out;
    // Each case refers to one of the two verdicts above, which outlive the loop.
    const Verdict& expected;
  };
  const std::vector<Case> cases = {
      {"NTPSynchronized=yes\n", synced},
      {"NTPSynchronized=no\n", not_synced},
      {std::string("\xff yes"), synced},  // decoded lossily
      {"", not_synced},
      {std::nullopt, not_synced},  // timedatectl could not start
  };
  for (const auto& c : cases) EXPECT_EQ(judge_ntp_sync(c.out), c.expected) << c.out.value_or("<none>");
}

}  // namespace
}  // namespace corvane
