/*
 * Tests the CPU boost check in layers. First, debug_quote and render_cpu_boost_error are run on
 * fixed inputs, and both text parsers are run on shared inputs. Then the whole check runs against
 * a FakePlatform in which each of the two sysfs switches takes one of five node kinds. Each
 * decision case asserts status, output, suggestion and whether the boost file was read, which pins
 * the probe order. A final test asserts exactly which paths were stat'ed and read.
 */
#include "checks/cpu_tuning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;

// These must match the paths in cpu_tuning.cc byte for byte, since the fake stores its nodes under
// the exact path strings.
const std::string kNoTurbo = "/sys/devices/system/cpu/intel_pstate/no_turbo";
const std::string kBoost = "/sys/devices/system/cpu/cpufreq/boost";
const std::string kActive = "CPU boost state: supported & active";
const std::string kInactive = "CPU boost state: supported but NOT active";
// Contains an en dash and is compared byte for byte with the check's suggestion, so the same
// character must appear in both places.
const std::string kBoostTip =
    "Boost is supported but disabled – enable it for best performance or explicitly disable if "
    "not desired.";

TEST(CpuTuningRender, DebugQuote) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The expected values are C++ literals, so each "\\" stands for one backslash in the output. For
  // example, "a\nb" must come out as a, backslash, n, b.
  const std::vector<Case> cases = {
      {"plain", "Permission denied (os error 13)", "\"Permission denied (os error 13)\""},
      {"empty", "", "\"\""},
      // Quote and backslash get a backslash.
      {"quote and backslash", "say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
      // The three named escapes.
      {"named escapes", "a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      // Other C0 controls and DEL as \u{hex}, lower case, no padding.
      {"c0 and del", std::string("\0", 1) + "\x1b\x1f\x7f", "\"\\u{0}\\u{1b}\\u{1f}\\u{7f}\""},
      // C1 controls (two UTF-8 bytes each).
      {"c1", "x\xC2\x80y\xC2\x9F", "\"x\\u{80}y\\u{9f}\""},
      // Printable non-ASCII stays as is, including U+00A0 and the en dash.
      {"non-ascii", "caf\xC3\xA9 \xC2\xA0\xE2\x80\x93", "\"caf\xC3\xA9 \xC2\xA0\xE2\x80\x93\""},
      // Single quotes are not escaped inside a string.
      {"single quote", "it's", "\"it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.text), c.want) << c.name;
}

TEST(CpuTuningRender, Errors) {
  struct Case {
    const char* name;
    CpuBoostError error;
    std::string want;
  };
  // The "with code" case builds a CommandFailed by hand, because the probe only ever leaves the
  // code empty; this is the only way to reach the Some branch.
  const std::vector<Case> cases = {
      {"parse", {CpuBoostError::ParseError{"Unable to retrieve boost state"}},
       "ParseError(\"Unable to retrieve boost state\")"},
      {"command failed", {CpuBoostError::CommandFailed{std::nullopt, "Permission denied (os error 13)"}},
       "CommandFailed { code: None, stderr: \"Permission denied (os error 13)\" }"},
      // A code, should one be carried, prints as Some(n).
      {"with code", {CpuBoostError::CommandFailed{-1, "x\n"}},
       "CommandFailed { code: Some(-1), stderr: \"x\\n\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_cpu_boost_error(c.error), c.want) << c.name;
}

TEST(CpuTuningParse, SwitchTexts) {
  struct Case {
    std::string text;
    bool no_turbo_active;  // read as intel_pstate/no_turbo
    bool boost_active;     // read as cpufreq/boost
  };
  // Each text goes through both parsers. "0\n" is active for no_turbo but inactive for boost. "  1
  // \r\n" shows that trimming removes spaces and the carriage return. "00" and "0 1" show that the
  // match is exact.
  const std::vector<Case> cases = {
      {"0\n", true, false},  {"1\n", false, true}, {"  1 \r\n", false, true},
      {"", false, false},    {"2\n", false, false}, {"00\n", false, false},
      {"0 1\n", false, false}, {"on\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boost_active_from_no_turbo(c.text), c.no_turbo_active) << "'" << c.text << "'";
    EXPECT_EQ(boost_active_from_boost(c.text), c.boost_active) << "'" << c.text << "'";
  }
}

// Missing installs nothing, so stat fails just as for an absent file. StatFails makes the metadata
// unreadable, which the check treats as absent.
enum class Node { Missing, Text, Directory, Unreadable, StatFails };
struct Sysfs {
  Node kind = Node::Missing;
  // Only used when the kind is Text.
  const char* text = "";
};

// Unreadable and StatFails both use EACCES, which the expected output shows as "Permission denied
// (os error 13)".
void install(FakePlatform& fp, const std::string& path, const Sysfs& s) {
  switch (s.kind) {
    case Node::Missing:
      break;
    case Node::Text:
      fp.add_file(path, s.text);
      break;
    case Node::Directory:
      fp.add_dir(path);
      break;
    case Node::Unreadable:
      fp.add_unreadable(path, EACCES);
      break;
    case Node::StatFails:
      fp.add_stat_error(path, EACCES);
      break;
  }
}

TEST(CpuTuningCheck, Decisions) {
  struct Case {
    const char* name;
    Sysfs no_turbo;
    Sysfs boost;
    Status status;
    std::string output;
    std::string suggestion;
    // True when the boost path appears in the fake's files_read, which happens only when the
    // no_turbo stat failed.
    bool boost_read;
  };
  // Shared by the cases where a switch is absent.
  const Sysfs missing{Node::Missing, ""};
  const std::vector<Case> cases = {
      // intel_pstate: 0 means turbo allowed.
      {"no_turbo 0", {Node::Text, "0\n"}, missing, Status::PASS, kActive, "", false},
      {"no_turbo 1", {Node::Text, "1\n"}, missing, Status::WARN, kInactive, kBoostTip, false},
      // Unexpected content is "not active", and boost is not consulted.
      {"no_turbo 2", {Node::Text, "2\n"}, {Node::Text, "1\n"}, Status::WARN, kInactive, kBoostTip,
       false},
      {"no_turbo empty", {Node::Text, ""}, {Node::Text, "1\n"}, Status::WARN, kInactive, kBoostTip,
       false},
      // cpufreq: 1 means boost on.
      {"boost 1", missing, {Node::Text, "1\n"}, Status::PASS, kActive, "", true},
      {"boost 0", missing, {Node::Text, "0\n"}, Status::WARN, kInactive, kBoostTip, true},
      {"boost garbage", missing, {Node::Text, "enabled\n"}, Status::WARN, kInactive, kBoostTip, true},
      // Neither switch (virtual machine without cpufreq).
      {"none", missing, missing, Status::WARN,
       "CPU boost state: error: ParseError(\"Unable to retrieve boost state\")", "", false},
      // no_turbo exists but cannot be read: error, boost not tried.
      {"no_turbo unreadable", {Node::Unreadable, ""}, {Node::Text, "1\n"}, Status::WARN,
       "CPU boost state: error: CommandFailed { code: None, stderr: \"Permission denied (os error "
       "13)\" }",
       "", false},
      {"no_turbo directory", {Node::Directory, ""}, {Node::Text, "1\n"}, Status::WARN,
       "CPU boost state: error: CommandFailed { code: None, stderr: \"Is a directory (os error "
       "21)\" }",
       "", false},
      {"no_turbo not utf8", {Node::Text, "\xff\n"}, missing, Status::WARN,
       "CPU boost state: error: CommandFailed { code: None, stderr: \"stream did not contain "
       "valid UTF-8\" }",
       "", false},
      {"boost unreadable", missing, {Node::Unreadable, ""}, Status::WARN,
       "CPU boost state: error: CommandFailed { code: None, stderr: \"Permission denied (os error "
       "13)\" }",
       "", true},
      // Metadata that cannot be read means "absent": fall through to boost.
      {"no_turbo stat fails", {Node::StatFails, ""}, {Node::Text, "1\n"}, Status::PASS, kActive, "",
       true},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the files_read and stats of one case out of the next.
    FakePlatform fp;
    install(fp, kNoTurbo, c.no_turbo);
    install(fp, kBoost, c.boost);
    // Installed after both nodes, so the check sees the complete setup.
    ScopedPlatform scope(fp);

    CheckResult r = CpuTuningCheck().run();

    EXPECT_EQ(r.check_id, "cpu-tuning") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    // Take "no_turbo stat fails": the no_turbo stat errors, so boost is stat'ed and read, giving
    // true.
    bool read_boost =
        std::find(fp.files_read.begin(), fp.files_read.end(), kBoost) != fp.files_read.end();
    EXPECT_EQ(read_boost, c.boost_read) << c.name;
    // The check reads files only and runs no commands.
    EXPECT_TRUE(fp.commands_run.empty()) << c.name;
  }
}

TEST(CpuTuningCheck, ProbesNoTurboFirst) {
  FakePlatform fp;
  // Both switches hold "0\n". That means active for no_turbo but inactive for boost, so a true
  // result proves no_turbo was used.
  fp.add_file(kNoTurbo, "0\n");
  fp.add_file(kBoost, "0\n");
  ScopedPlatform scope(fp);

  auto boost = probe_cpu_boost();

  ASSERT_TRUE(boost.ok());
  EXPECT_TRUE(*boost);
  // Only no_turbo was stat'ed, which shows the switch loop stopped at the first hit and never
  // touched boost.
  EXPECT_THAT(fp.stats, ElementsAre(kNoTurbo));
  EXPECT_THAT(fp.files_read, ElementsAre(kNoTurbo));
}

}  // namespace
}  // namespace corvane
