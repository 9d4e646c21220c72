/*
 * Tests plan_udev_rule by a table of found, missing and unreadable rule files. For each planned
 * fix, it checks the installed path, content and mode, what the file replaces, its backup and the
 * reload command. It then feeds the new content back as the /etc file to show that the check
 * passes.
 */
#include "fix/udev_rule_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

const std::string kEtc(UDEV_RULE_PATHS[0]);
const std::string kLib(UDEV_RULE_PATHS[1]);
const std::string kRule(CEPH_WRITE_THROUGH_RULE);

// Facts for a readable rule file at path with this text.
UdevRuleFacts found(const std::string& path, std::string text) { return {path, std::move(text)}; }
// Facts for a rule file at path whose read failed with the OS error code err.
UdevRuleFacts unreadable(const std::string& path, int err) { return {path, IoError::os(err)}; }

TEST(UdevRuleFix, EachFailureGivesTheChangesThatMakeItPass) {
  struct Case {
    const char* name;
    UdevRuleFacts facts;
    std::optional<std::string> content;   // nullopt: no change
    std::optional<std::string> previous;  // what the installed file replaces
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"rule present", found(kEtc, "# ceph\n" + kRule + "\n"), std::nullopt, std::nullopt},
      {"rule present indented, under /lib", found(kLib, "  " + kRule + "  \n"), std::nullopt, std::nullopt},
      {"no rule file", UdevRuleFacts{}, kRule + "\n", std::nullopt},
      {"empty rule file", found(kEtc, ""), kRule + "\n", ""},
      {"other rules kept", found(kEtc, "# mine\nA=\"b\"\n"), "# mine\nA=\"b\"\n" + kRule + "\n", "# mine\nA=\"b\"\n"},
      {"no final line feed", found(kEtc, "A=\"b\""), "A=\"b\"\n" + kRule + "\n", "A=\"b\""},
      {"commented rule", found(kEtc, "#" + kRule + "\n"), "#" + kRule + "\n" + kRule + "\n", "#" + kRule + "\n"},
      // The file under /lib stays; the one under /etc, which overrides it, carries its rules and the line.
      {"only under /lib", found(kLib, "A=\"b\"\n"), "A=\"b\"\n" + kRule + "\n", std::nullopt},
      {"unreadable", unreadable(kEtc, EACCES), std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckPlan plan = plan_udev_rule(c.facts);
    EXPECT_EQ(plan.check_id, "udev_write_cache_check");
    EXPECT_EQ(plan.status, judge_udev_rule(c.facts).status);
    EXPECT_EQ(plan.refused.has_value(), c.refused);
    EXPECT_FALSE(plan.manual);
    // Passing and refused cases plan nothing.
    if (!c.content) {
      EXPECT_TRUE(plan.changes.empty());
      continue;
    }
    ASSERT_EQ(plan.changes.size(), 2u);
    const auto* install = std::get_if<InstallFile>(&plan.changes[0].action);
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->path, kEtc);
    EXPECT_EQ(install->content, *c.content);
    EXPECT_EQ(install->mode, 0644u);
    EXPECT_EQ(install->previous, c.previous);
    // A backup is kept of a file that is replaced, under a name udev does not read.
    EXPECT_EQ(install->backup.has_value(), c.previous.has_value());
    if (install->backup) {
      EXPECT_FALSE(install->backup->ends_with(".rules"));
    }
    const auto* reload = std::get_if<RunCommand>(&plan.changes[1].action);
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->argv, (std::vector<std::string>{"udevadm", "control", "--reload-rules"}));
    // The new content alone must pass the check, so the rule line added after other rules, or
    // after a commented copy of itself, still has to count.
    EXPECT_EQ(judge_udev_rule(found(kEtc, install->content)).status, Status::PASS) << "the change makes it pass";
  }
}

}  // namespace
}  // namespace corvane
