#include "checks/ceph_udev_write_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

const std::string kEtc = "/etc/udev/rules.d/99-ceph-write-through.rules";
const std::string kLib = "/lib/udev/rules.d/99-ceph-write-through.rules";
const std::string kRule =
    "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";

TEST(CephUdevWriteCacheTest, RuleLineMatching) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      // The bare line, with and without a final line feed.
      {"bare", kRule, true},
      {"with newline", kRule + "\n", true},
      // Leading tabs/spaces and a trailing CR or spaces are trimmed away.
      {"indented", "\t  " + kRule + "   \r\n", true},
      // Among other rules and comments, as a packaged rules file would be.
      {"among others",
       "# Ceph: disable the volatile write cache\n"
       "ACTION==\"add\", SUBSYSTEM==\"block\", KERNEL==\"sd*\", ATTR{queue/scheduler}=\"mq-deadline\"\n" +
           kRule + "\n",
       true},
      // Two spaces after the first comma: inner spacing must match exactly.
      {"inner spacing",
       "ACTION==\"add\",  SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"\n", false},
      // Commented out.
      {"commented", "#" + kRule + "\n", false},
      // A trailing comment on the same line.
      {"trailing comment", kRule + " # keep\n", false},
      // Keys in another order.
      {"reordered",
       "SUBSYSTEM==\"scsi_disk\", ACTION==\"add\", ATTR{cache_type}:=\"write through\"\n", false},
      // Different letter case in the value.
      {"case", "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"Write Through\"", false},
      // Empty file.
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_write_through_rule(c.text), c.found) << c.name;
  }
}

TEST(CephUdevWriteCacheTest, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    Status status;
    std::string output;
    std::string suggestion;
    std::vector<std::string> files_read;
  };
  const std::string missing_suggestion =
      "Create /etc/udev/rules.d/99-ceph-write-through.rules (or the lib path) with the required line";
  const std::string read_suggestion =
      "Ensure the audit process runs as a user that can read /etc/udev/rules.d";
  const std::string edit_suggestion = "Edit the file so it contains:\n" + kRule;
  const std::vector<Case> cases = {
      // Neither location exists.
      {"none", [](FakePlatform&) {}, Status::WARN,
       "No udev rule file found for Ceph write\u2011through", missing_suggestion, {}},
      // Good file under /etc.
      {"etc good", [](FakePlatform& f) { f.add_file(kEtc, kRule + "\n"); }, Status::PASS,
       "Udev rule found and correctly configured at " + kEtc, "", {kEtc}},
      // Only /lib present and correct: named in the output.
      {"lib good", [](FakePlatform& f) { f.add_file(kLib, kRule + "\n"); }, Status::PASS,
       "Udev rule found and correctly configured at " + kLib, "", {kLib}},
      // /etc present without the line hides a good /lib file.
      {"etc wrong hides lib",
       [](FakePlatform& f) {
         f.add_file(kEtc, "# nothing here\n");
         f.add_file(kLib, kRule + "\n");
       },
       Status::FAIL, "Udev rule file " + kEtc + " exists but does not contain the required line",
       edit_suggestion, {kEtc}},
      // /etc present but unreadable hides a good /lib file; the OS reason is not shown.
      {"etc unreadable hides lib",
       [](FakePlatform& f) {
         f.add_unreadable(kEtc, EACCES);
         f.add_file(kLib, kRule + "\n");
       },
       Status::FAIL, "Failed to read udev rule file: cannot read " + kEtc, read_suggestion, {kEtc}},
      // Unreadable /lib file: the suggestion still names /etc.
      {"lib unreadable", [](FakePlatform& f) { f.add_unreadable(kLib, EIO); }, Status::FAIL,
       "Failed to read udev rule file: cannot read " + kLib, read_suggestion, {kLib}},
      // Content that is not UTF-8 counts as unreadable.
      {"etc not utf8", [](FakePlatform& f) { f.add_file(kEtc, kRule + "\n\xff\xfe\n"); },
       Status::FAIL, "Failed to read udev rule file: cannot read " + kEtc, read_suggestion, {kEtc}},
      // /etc metadata cannot be read (e.g. a dangling link): fall through to /lib.
      {"etc stat fails",
       [](FakePlatform& f) {
         f.add_stat_error(kEtc, ENOENT);
         f.add_file(kLib, kRule);
       },
       Status::PASS, "Udev rule found and correctly configured at " + kLib, "", {kLib}},
      // Empty file.
      {"empty", [](FakePlatform& f) { f.add_file(kEtc, ""); }, Status::FAIL,
       "Udev rule file " + kEtc + " exists but does not contain the required line", edit_suggestion,
       {kEtc}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    c.setup(fake);
    ScopedPlatform scoped(fake);
    CheckResult r = CephUdevWriteCacheCheck().run();
    EXPECT_EQ(r.check_id, "udev_write_cache_check") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    EXPECT_EQ(fake.files_read, c.files_read) << c.name;
    EXPECT_TRUE(fake.commands_run.empty()) << c.name;
    EXPECT_EQ(r.origin_host, std::optional<std::string>("node1")) << c.name;
  }
}

TEST(CephUdevWriteCacheTest, DescriptionEndsWithRuleLine) {
  std::string_view d = CephUdevWriteCacheCheck().description();
  EXPECT_TRUE(d.ends_with("contain:\n" + kRule));
  EXPECT_NE(d.find("write\u2011through caching"), std::string_view::npos);
}

TEST(CephUdevWriteCacheTest, JudgeFromFacts) {
  struct Case {
    const char* name;
    UdevRuleFacts facts;
    Status status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no file", {std::nullopt, std::string()}, Status::WARN, "No udev rule file found for Ceph write\u2011through"},
      {"unreadable", {kLib, IoError::not_regular()}, Status::FAIL,
       "Failed to read udev rule file: cannot read " + kLib},
      {"without the line", {kEtc, std::string("# nothing\n")}, Status::FAIL,
       "Udev rule file " + kEtc + " exists but does not contain the required line"},
      {"with the line", {kEtc, "  " + kRule + "  \n"}, Status::PASS, "Udev rule found and correctly configured at " + kEtc},
  };
  for (const auto& c : cases) {
    Verdict v = judge_udev_rule(c.facts);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.output, c.output) << c.name;
  }
}

}  // namespace
}  // namespace corvane
