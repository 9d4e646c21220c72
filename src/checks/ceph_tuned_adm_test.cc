/*
 * Tests the tuned check at three levels: the two parsers on raw strings, a full run against a fake
 * platform that records the commands, files and environment reads, and the judge on facts built by
 * hand. Each table row carries a name, so a failure points at its row.
 */
#include "checks/ceph_tuned_adm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using Argv = std::vector<std::string>;

// Sample os-release texts: a plain Debian, an Ubuntu that counts as Debian-family only through
// ID_LIKE, and a Rocky whose ID_LIKE lists RHEL relatives, so it takes the tuned path.
const std::string kDebian =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n";
const std::string kUbuntu = "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\nID_LIKE=debian\n";
const std::string kRocky =
    "NAME=\"Rocky Linux\"\nVERSION=\"9.3 (Blue Onyx)\"\nID=\"rocky\"\n"
    "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";
const std::string kNotApplicable = "tuned-adm is not applicable on Debian-family systems";
// The hyphen in this message is a non-breaking hyphen, as in the check's own message; an ordinary
// hyphen would fail the byte-for-byte comparison.
const std::string kNoTool = "tuned‑adm binary not found";
const std::string kInstallTip =
    "Install the `tuned` package (e.g., `yum install tuned` or `apt-get install tuned`).";
// Typical tuned-adm output with its line feed; the parser's trim removes the line feed and yields
// "network-latency".
const std::string kActiveLatency = "Current active profile: network-latency\n";

// These helpers rebuild the check's messages from their parts, so each row states only the
// profiles it uses.
std::string pass_text(const std::string& active) {
  return "Active tuned profile: `" + active + "` (verification succeeded)";
}
std::string mismatch_text(const std::string& expected, const std::string& active) {
  return "Expected tuned profile: `" + expected + "` but active profile is `" + active + "`";
}
std::string profile_tip(const std::string& expected) {
  return "Set the correct profile with `sudo tuned-adm profile " + expected +
         "` and restart the tuned service.";
}

TEST(CephTunedAdmParse, ActiveProfile) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // In "colon only" the split yields two empty pieces, so the result is an empty profile rather
  // than "unknown"; only text with no ":" after trimming reaches "unknown".
  const std::vector<Case> cases = {
      {"typical", "Current active profile: network-latency", "network-latency"},
      {"trailing newline and padding", "Current active profile:   balanced  \r\n", "balanced"},
      // A second line with ":" ends the piece there, so the line break is inside it.
      {"service line", "Current active profile: virtual-guest\nService tuned: enabled, running\n",
       "virtual-guest\nService tuned"},
      // Only the piece after the first ":" counts; no label check.
      {"three pieces", "a:b:c", "b"},
      {"no label", ": throughput-performance", "throughput-performance"},
      {"colon only", ":", ""},
      // No ":" at all.
      {"daemon off", "No current active profile.", "unknown"},
      {"empty", "", "unknown"},
      {"whitespace", " \n\t", "unknown"},
      // Replacement characters from lossy decoding are kept.
      {"replacement char", "Current active profile: net\xEF\xBF\xBDwork", "net\xEF\xBF\xBDwork"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tuned_active(c.text), c.want) << c.name;
}

TEST(CephTunedAdmParse, ExpectedProfile) {
  // Builds an EnvValue in the Set state, or in NotUnicode when asked; a default-built EnvValue
  // stands for an unset variable.
  auto set = [](std::string v, bool not_unicode = false) {
    EnvValue e;
    e.state = not_unicode ? EnvValue::State::NotUnicode : EnvValue::State::Set;
    e.value = std::move(v);
    return e;
  };
  EXPECT_EQ(expected_tuned_profile(EnvValue{}), "network-latency");                 // unset
  EXPECT_EQ(expected_tuned_profile(set("throughput-performance")), "throughput-performance");
  EXPECT_EQ(expected_tuned_profile(set("")), "");                                  // empty stays empty
  EXPECT_EQ(expected_tuned_profile(set(" balanced ")), " balanced ");              // not trimmed
  // The value is present, but the NotUnicode state makes the default win, so the raw bytes never
  // become the expectation.
  EXPECT_EQ(expected_tuned_profile(set("bal\xff", true)), "network-latency");      // not Unicode
}

// An override for CEPH_TUNED_PROFILE, plus whether the fake reports it as not Unicode.
struct Env {
  std::string value;
  bool not_unicode = false;
};

// Runs the whole check once per row and compares the result texts, the exact commands run and
// their order, and whether the override was read.
TEST(CephTunedAdmCheck, Decisions) {
  // A which that prints the tool path and, through the helper's defaults, succeeds, so the probe
  // goes on to ask for the active profile.
  const FakeProgram which_ok = prints("/usr/sbin/tuned-adm\n");
  struct Case {
    const char* name;
    std::optional<std::string> os_release;  // nullopt: file missing
    // A nullopt program is not registered with the fake, so it cannot start; that differs from a
    // program that starts and then fails.
    std::optional<FakeProgram> which;       // nullopt: not installed
    std::optional<FakeProgram> tuned;       // nullopt: not installed
    std::optional<Env> env;                 // nullopt: unset
    Status status;
    std::string output;
    std::string suggestion;
    std::vector<Argv> commands;
  };
  const Argv which_argv = {"which", "tuned-adm"};
  const Argv active_argv = {"tuned-adm", "active"};
  // The commands a run makes when the tool is found: which first, then tuned-adm active. Debian
  // rows expect no commands, and tool-missing rows expect only the which call.
  const std::vector<Argv> both = {which_argv, active_argv};
  // Rows cover each branch of probe and judge. For example, "override mismatch" expects
  // throughput-performance while the fake prints network-latency, so the verdict is WARN and the
  // tip names the expected profile.
  const std::vector<Case> cases = {
      // Debian family: nothing is run.
      {"debian", kDebian, which_ok, prints(kActiveLatency), std::nullopt, Status::PASS,
       kNotApplicable, "", {}},
      {"ubuntu via ID_LIKE", kUbuntu, which_ok, prints(kActiveLatency), std::nullopt,
       Status::PASS, kNotApplicable, "", {}},
      // Default profile active.
      {"rocky default", kRocky, which_ok, prints(kActiveLatency), std::nullopt, Status::PASS,
       pass_text("network-latency"), "", both},
      // Unrecognised distribution runs like RHEL.
      {"no os-release", std::nullopt, which_ok, prints(kActiveLatency), std::nullopt,
       Status::PASS, pass_text("network-latency"), "", both},
      // Operator override not matching.
      {"override mismatch", kRocky, which_ok, prints(kActiveLatency),
       Env{"throughput-performance"}, Status::WARN,
       mismatch_text("throughput-performance", "network-latency"),
       profile_tip("throughput-performance"), both},
      {"override match", kRocky, which_ok,
       prints("Current active profile: throughput-performance\n"),
       Env{"throughput-performance"}, Status::PASS, pass_text("throughput-performance"), "", both},
      // Comparison is byte for byte: no trimming, no case folding.
      {"override trailing space", kRocky, which_ok, prints(kActiveLatency),
       Env{"network-latency "}, Status::WARN, mismatch_text("network-latency ", "network-latency"),
       profile_tip("network-latency "), both},
      {"override other case", kRocky, which_ok, prints(kActiveLatency), Env{"Network-Latency"},
       Status::WARN, mismatch_text("Network-Latency", "network-latency"),
       profile_tip("Network-Latency"), both},
      // Empty override is an empty expectation, not the default.
      {"override empty", kRocky, which_ok, prints(kActiveLatency), Env{""}, Status::WARN,
       mismatch_text("", "network-latency"), profile_tip(""), both},
      {"override empty, empty profile", kRocky, which_ok, prints("Current active profile:\n"),
       Env{""}, Status::PASS, pass_text(""), "", both},
      // Override that is not Unicode falls back to the default.
      {"override not unicode", kRocky, which_ok, prints(kActiveLatency), Env{"lat\xff", true},
       Status::PASS, pass_text("network-latency"), "", both},
      // Tool missing: which not installed, exits 1, or dies from a signal.
      {"which missing", kRocky, std::nullopt, prints(kActiveLatency), std::nullopt,
       Status::WARN, kNoTool, kInstallTip, {which_argv}},
      {"which exits 1", kRocky, prints("", 1), prints(kActiveLatency),
       std::nullopt, Status::WARN, kNoTool, kInstallTip, {which_argv}},
      {"which killed", kRocky, killed("/usr/sbin/tuned-adm\n", 9),
       prints(kActiveLatency), std::nullopt, Status::WARN, kNoTool, kInstallTip, {which_argv}},
      // which succeeds but tuned-adm cannot start: profile unknown.
      {"tuned-adm not startable", kRocky, which_ok, std::nullopt, std::nullopt, Status::WARN,
       mismatch_text("network-latency", "unknown"), profile_tip("network-latency"), both},
      // Daemon down: message on stderr, nothing on stdout, exit 1.
      {"daemon down", kRocky, which_ok,
       prints("", 1, "Cannot talk to TuneD daemon via DBus. Is TuneD daemon running?\n"),
       std::nullopt, Status::WARN, mismatch_text("network-latency", "unknown"),
       profile_tip("network-latency"), both},
      {"sentence without colon", kRocky, which_ok, prints("No current active profile.\n"),
       std::nullopt, Status::WARN, mismatch_text("network-latency", "unknown"),
       profile_tip("network-latency"), both},
      // Expected "unknown" matches an unparsable answer.
      {"expected unknown", kRocky, which_ok, prints(""), Env{"unknown"}, Status::PASS,
       pass_text("unknown"), "", both},
      // Exit status of tuned-adm is not consulted.
      {"tuned-adm exits 2 with profile", kRocky, which_ok, prints(kActiveLatency, 2),
       std::nullopt, Status::PASS, pass_text("network-latency"), "", both},
      // A status line after the profile runs into the piece.
      {"service status line", kRocky, which_ok,
       prints("Current active profile: network-latency\nService tuned: enabled, running\n"),
       std::nullopt, Status::WARN, mismatch_text("network-latency", "network-latency\nService tuned"),
       profile_tip("network-latency"), both},
      // Invalid bytes become U+FFFD and stay in the profile.
      {"invalid utf8", kRocky, which_ok, prints("Current active profile: net\xffwork\n"),
       std::nullopt, Status::WARN, mismatch_text("network-latency", "net\xEF\xBF\xBDwork"),
       profile_tip("network-latency"), both},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    if (c.os_release) fp.add_file("/etc/os-release", *c.os_release);
    if (c.which) fp.add_program("which", *c.which);
    if (c.tuned) fp.add_program("tuned-adm", *c.tuned);
    if (c.env) fp.set_env("CEPH_TUNED_PROFILE", c.env->value, c.env->not_unicode);
    // The fake is filled before the scope installs it, so the check sees the complete host from
    // its first platform call.
    ScopedPlatform scope(fp);

    CheckResult r = CephTunedAdmCheck().run();

    EXPECT_EQ(r.check_id, "ceph-tuned-adm") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    // Comparing the whole command list proves the probe stops early: a Debian host runs nothing,
    // and a missing tool stops after which.
    EXPECT_EQ(fp.commands_run, c.commands) << c.name;
    // The override is only looked at once the tool is known to exist.
    bool env_read = !fp.env_read.empty();
    // Two commands mean the tool was found, which is the only case that reads CEPH_TUNED_PROFILE;
    // a row with one command or none must leave the fake's environment log empty.
    EXPECT_EQ(env_read, c.commands.size() == 2) << c.name;
  }
}

// The probe stops at the distribution here, yet the result still carries the fake's host name and
// clock. The os-release file is the only file the run reads.
TEST(CephTunedAdmCheck, StampsAfterProbing) {
  FakePlatform fp;
  fp.add_file("/etc/os-release", kDebian);
  fp.host_name = "osd-3";
  ScopedPlatform scope(fp);

  CheckResult r = CephTunedAdmCheck().run();

  EXPECT_EQ(r.origin_host, "osd-3");
  // The timestamp equals the fixed value this fake reports, so it comes from the platform clock
  // seam.
  EXPECT_EQ(r.timestamp, (UtcTime{1735787045, 0}));
  EXPECT_THAT(fp.files_read, ElementsAre("/etc/os-release"));
}

// Judges hand-built facts directly with no platform installed, since judge_tuned reads only its
// argument.
TEST(CephTunedAdmCheck, JudgeFromFacts) {
  struct Case {
    TunedFacts facts;
    Status status;
    std::string output;
  };
  // Fact fields run in declaration order: debian, tuned_found, expected, active. A Debian fact
  // wins although the other fields are empty, and "unknown" is compared like any other name, so it
  // warns against the default.
  const std::vector<Case> cases = {
      {{true, false, "", ""}, Status::PASS, "tuned-adm is not applicable on Debian-family systems"},
      {{false, false, "", ""}, Status::WARN, "tuned\u2011adm binary not found"},
      {{false, true, "network-latency", "network-latency"}, Status::PASS,
       "Active tuned profile: `network-latency` (verification succeeded)"},
      {{false, true, "network-latency", "unknown"}, Status::WARN,
       "Expected tuned profile: `network-latency` but active profile is `unknown`"},
  };
  for (const auto& c : cases) {
    Verdict v = judge_tuned(c.facts);
    EXPECT_EQ(v.status, c.status) << c.output;
    EXPECT_EQ(v.output, c.output);
  }
}

}  // namespace
}  // namespace corvane
