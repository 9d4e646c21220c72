/*
 * Tests the "selinux-status" check in three layers. parse_sestatus_mode is run on sample sestatus
 * texts. The whole run() is driven on a fake platform with an os-release file and optional
 * getenforce and sestatus programs. judge_selinux is fed hand-built facts. The run cases also fix
 * the exact commands issued, so the order getenforce then sestatus, and skipping sestatus after a
 * usable getenforce answer, are part of what is tested.
 */
#include "checks/selinux_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

// A full enforcing block; its "Mode from config file" line must not be taken for the current mode.
const char kSestatusEnforcing[] =
    "SELinux status:                 enabled\n"
    "SELinuxfs mount:                /sys/fs/selinux\n"
    "SELinux root directory:         /etc/selinux\n"
    "Loaded policy name:             targeted\n"
    "Current mode:                   enforcing\n"
    "Mode from config file:          enforcing\n"
    "Policy MLS status:              enabled\n"
    "Policy deny_unknown status:     allowed\n"
    "Memory protection checking:     actual (secure)\n"
    "Max kernel policy version:      33\n";

// The runtime and config modes differ here, so a parse that took the config line would give
// "enforcing" instead of "permissive".
const char kSestatusPermissive[] =
    "SELinux status:                 enabled\n"
    "SELinuxfs mount:                /sys/fs/selinux\n"
    "Loaded policy name:             targeted\n"
    "Current mode:                   permissive\n"
    "Mode from config file:          enforcing\n";

// A disabled host prints no current-mode line, so the parse yields an empty mode and the run
// reports the status as unknown.
const char kSestatusDisabled[] = "SELinux status:                 disabled\n";

// A RHEL-like os-release that is not Debian-family, so the probe goes on to getenforce.
const char kRocky9[] = "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";

// The expected texts for the two WARN paths: mode unknown, and mode known but not enforcing.
const char kUnknown[] = "SELinux status could not be determined";
const char kInstall[] =
    "Install and enable SELinux (e.g., `yum install selinux-policy-targeted && setenforce 1`).";
const char kSetEnforcing[] = "Set SELinux to Enforcing mode (e.g., `setenforce 1`).";

TEST(SelinuxStatus, ParsesTheCurrentModeLineOfSestatus) {
  struct Case {
    const char* name;
    std::string text;
    std::string mode;
  };
  // In "non-ascii in the key" the 13-byte prefix ends with the two bytes of a multi-byte letter,
  // which ASCII lower-casing leaves unchanged, so that line does not match.
  const std::vector<Case> cases = {
      {"enforcing block", kSestatusEnforcing, "enforcing"},
      {"permissive block", kSestatusPermissive, "permissive"},
      {"disabled, no current-mode line", kSestatusDisabled, ""},
      // The prefix test ignores case; the mode keeps the case it was printed in.
      {"upper-case key", "CURRENT MODE: Permissive\n", "Permissive"},
      {"nothing after the colon", "Current mode:\n", ""},
      {"only spaces after the colon", "Current mode:      \r\n", ""},
      // The mode ends at the next colon.
      {"second colon", "Current mode: enforcing: since boot\n", "enforcing"},
      {"crlf line end", "Current mode:   enforcing\r\n", "enforcing"},
      // The first matching line decides.
      {"two current-mode lines", "Current mode: permissive\nCurrent mode: enforcing\n", "permissive"},
      // Lines are not trimmed before the prefix test.
      {"indented line", "SELinux status: enabled\n  Current mode: enforcing\n", ""},
      {"config line is not the current mode", "Mode from config file: enforcing\n", ""},
      {"no colon", "Current mode enforcing\n", ""},
      {"longer key", "Current modes: enforcing\n", ""},
      {"empty", "", ""},
      // A multi-byte character where the prefix would end.
      {"non-ascii in the key", "Current mod\xC3\xA9: enforcing\n", ""},
      {"replacement character in the mode", "Current mode: \xEF\xBF\xBD\n", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_sestatus_mode(c.text), c.mode);
  }
}

TEST(SelinuxStatus, DebianFamilyIsNotApplicableAndRunsNothing) {
  // A plain Debian file and an Ubuntu file naming debian only in ID_LIKE are both expected to
  // count as Debian-family.
  const std::vector<std::string> hosts = {
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n",
      "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\nID_LIKE=debian\n",
  };
  for (const auto& os_release : hosts) {
    SCOPED_TRACE(os_release);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_file("/etc/os-release", os_release);
    // Both programs are registered with answers that would WARN, so a PASS with an empty
    // commands_run proves neither was called.
    fake.add_program("getenforce", prints("Permissive\n"));
    fake.add_program("sestatus", prints(kSestatusPermissive));
    CheckResult r = SelinuxStatusCheck().run();
    EXPECT_EQ(r.check_id, "selinux-status");
    EXPECT_EQ(r.status, Status::PASS);
    EXPECT_EQ(r.output, "SELinux check not applicable on Debian-family systems");
    EXPECT_EQ(r.suggestion, "");
    EXPECT_TRUE(fake.commands_run.empty());
  }
}

TEST(SelinuxStatus, ModeFromGetenforceThenSestatus) {
  using Commands = std::vector<std::vector<std::string>>;
  const Commands getenforce_only = {{"getenforce"}};
  const Commands both = {{"getenforce"}, {"sestatus"}};
  struct Case {
    const char* name;
    std::optional<std::string> os_release;  // nullopt: file missing (family Unknown)
    std::optional<FakeProgram> getenforce;  // nullopt: not installed
    std::optional<FakeProgram> sestatus;
    Status status;
    std::string output;
    std::string suggestion;
    Commands commands;
  };
  // The commands column shows the fallback rule. getenforce_only applies whenever getenforce
  // printed non-blank text, even text that is not a mode, such as "enforcing (forced)". both
  // applies whenever its trimmed output was empty because it was missing, silent, whitespace only
  // or could not start.
  const std::vector<Case> cases = {
      {"enforcing", kRocky9, prints("Enforcing\n"), prints(kSestatusPermissive), Status::PASS,
       "SELinux mode is Enforcing", "", getenforce_only},
      {"permissive", kRocky9, prints("Permissive\n"), prints(kSestatusEnforcing), Status::WARN,
       "SELinux mode is `permissive`", kSetEnforcing, getenforce_only},
      {"disabled", kRocky9, prints("Disabled\n"), std::nullopt, Status::WARN,
       "SELinux mode is `disabled`", kSetEnforcing, getenforce_only},
      {"surrounding whitespace", kRocky9, prints("  \tENFORCING \r\n\n"), std::nullopt, Status::PASS,
       "SELinux mode is Enforcing", "", getenforce_only},
      // Exact comparison after lower-casing, no prefix test.
      {"enforcing with a suffix", kRocky9, prints("Enforcing (forced)\n"), std::nullopt, Status::WARN,
       "SELinux mode is `enforcing (forced)`", kSetEnforcing, getenforce_only},
      // Only ASCII letters are lower-cased: U+0130 stays as printed.
      {"non-ascii capital", kRocky9, prints("ENFORC\xC4\xB0NG\n"), std::nullopt, Status::WARN,
       "SELinux mode is `enforc\xC4\xB0ng`", kSetEnforcing, getenforce_only},
      // Exit status and standard error are ignored.
      {"non-zero exit with a mode", kRocky9, prints("Enforcing\n", 1, "warning\n"), std::nullopt,
       Status::PASS, "SELinux mode is Enforcing", "", getenforce_only},
      {"invalid utf-8", kRocky9, prints("\xff\xfe"), std::nullopt, Status::WARN,
       "SELinux mode is `\xEF\xBF\xBD\xEF\xBF\xBD`", kSetEnforcing, getenforce_only},
      {"getenforce missing, sestatus enforcing", kRocky9, std::nullopt, prints(kSestatusEnforcing),
       Status::PASS, "SELinux mode is Enforcing", "", both},
      {"getenforce silent, sestatus permissive", kRocky9, prints("", 1, "error\n"),
       prints(kSestatusPermissive), Status::WARN, "SELinux mode is `permissive`", kSetEnforcing, both},
      {"getenforce whitespace only, sestatus enforcing", kRocky9, prints(" \n\t\n"),
       prints(kSestatusEnforcing), Status::PASS, "SELinux mode is Enforcing", "", both},
      {"getenforce missing, sestatus disabled", kRocky9, std::nullopt, prints(kSestatusDisabled),
       Status::WARN, kUnknown, kInstall, both},
      {"both missing", kRocky9, std::nullopt, std::nullopt, Status::WARN, kUnknown, kInstall, both},
      {"sestatus mode empty", kRocky9, std::nullopt, prints("Current mode:\n"), Status::WARN, kUnknown,
       kInstall, both},
      {"garbled sestatus", kRocky9, std::nullopt, prints("\x01\x02::\n\xff:\n:::\n"), Status::WARN,
       kUnknown, kInstall, both},
      {"getenforce cannot start", kRocky9, unstartable(EACCES), prints(kSestatusEnforcing),
       Status::PASS, "SELinux mode is Enforcing", "", both},
      // An unreadable os-release gives the family Unknown, which goes on like RHEL.
      {"no os-release", std::nullopt, prints("Enforcing\n"), std::nullopt, Status::PASS,
       "SELinux mode is Enforcing", "", getenforce_only},
      {"unrecognised distribution", "ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", std::nullopt,
       std::nullopt, Status::WARN, kUnknown, kInstall, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    // Only what a case supplies is registered, so nullopt fields model missing files and programs.
    if (c.os_release) fake.add_file("/etc/os-release", *c.os_release);
    if (c.getenforce) fake.add_program("getenforce", *c.getenforce);
    if (c.sestatus) fake.add_program("sestatus", *c.sestatus);
    CheckResult r = SelinuxStatusCheck().run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.suggestion, c.suggestion);
    // Comparing the whole list also proves that nothing beyond getenforce and sestatus is run.
    EXPECT_EQ(fake.commands_run, c.commands);
  }
}

// Only sestatus is registered, so getenforce gives nothing and the parse must scan the whole large
// text to reach the mode line.
TEST(SelinuxStatus, MegabytesOfSestatusOutputBeforeTheModeLine) {
  std::string out;
  while (out.size() < 4 * 1024 * 1024) out += "Policy deny_unknown status:     allowed\n";
  out += "Current mode:                   enforcing\n";
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file("/etc/os-release", kRocky9);
  fake.add_program("sestatus", prints(out));
  CheckResult r = SelinuxStatusCheck().run();
  EXPECT_EQ(r.status, Status::PASS);
  EXPECT_EQ(r.output, "SELinux mode is Enforcing");
}

// The facts are built directly, so judge_selinux is checked without any platform; the Debian flag
// wins even over a "disabled" mode.
TEST(SelinuxStatus, JudgeFromFacts) {
  struct Case {
    SelinuxFacts facts;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      // The family decides before any mode.
      {{true, "disabled"}, {Status::PASS, "SELinux check not applicable on Debian-family systems", ""}},
      {{false, "enforcing"}, {Status::PASS, "SELinux mode is Enforcing", ""}},
      {{false, ""}, {Status::WARN, "SELinux status could not be determined",
                     "Install and enable SELinux (e.g., `yum install selinux-policy-targeted && setenforce 1`)."}},
      {{false, "permissive"}, {Status::WARN, "SELinux mode is `permissive`",
                               "Set SELinux to Enforcing mode (e.g., `setenforce 1`)."}},
  };
  // The mode serves as the failure label.
  for (const auto& c : cases) EXPECT_EQ(judge_selinux(c.facts), c.expected) << c.facts.mode;
}

}  // namespace
}  // namespace corvane
