/*
 * Drives run_fix_args against a FakePlatform playing a Rocky host with tuned-adm and udevadm, then
 * checks the exit status, the text or JSON written and which calls changed the host. The fixture's
 * tuned-adm keeps its profile in active_, so an apply's change and an undo's restore both show
 * there. The cases cover a dry run, an apply with its record and undo, checks that cannot be fixed
 * or whose change does not take, a hugepage write the kernel only partly grants, a named record
 * left alone, bad records and usage errors.
 */
#include "fix/fix_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/ceph_udev_write_cache.h"
#include "fix/hugepages_fix.h"
#include "fake_platform.h"
#include "fix/record.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Where the apply is expected to install the write-through rule.
const std::string kRule(UDEV_RULE_PATHS[0]);
// The default record name for the fake clock's first reading, 2025-01-02T03:04:05Z.
const std::string kRecord = "/work/fix-20250102-030405.json";

// A Rocky host whose tuned runs "balanced" and has no write-through rule;
// tuned-adm switches its profile as asked.
class FixDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_dir("/work");
    fake_.add_dir("/etc/udev/rules.d");
    fake_.add_file("/etc/os-release", "ID=rocky\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n");
    // which finds tuned-adm, so it counts as installed; one case replaces this with a failing
    // which.
    fake_.add_program("which", prints("/usr/sbin/tuned-adm\n"));
    // 'profile NAME' sets the profile, 'off' clears it, and any other call, 'active' among them,
    // reports the current one.
    fake_.add_program("tuned-adm", [this](const std::vector<std::string>& argv) {
      if (argv.size() >= 3 && argv[1] == "profile") {
        active_ = argv[2];
        return prints("");
      }
      if (argv.size() == 2 && argv[1] == "off") {
        active_.clear();
        return prints("");
      }
      return active_.empty() ? prints("No current active profile.\n")
                             : prints("Current active profile: " + active_ + "\n");
    });
    fake_.add_program("udevadm", prints(""));
  }
  // Clears the captured output so each run is judged on its own; the recorded calls stay until a
  // case clears them.
  int run(std::vector<std::string> args) {
    fake_.stdout_text.clear();
    fake_.stderr_text.clear();
    return run_fix_args(args);
  }
  // The calls that changed the host, programs that change it included.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : fake_.calls)
      if (!c.starts_with("run which") && c != "run tuned-adm active") out.push_back(c);
    return out;
  }
  // Starts as balanced, so ceph-tuned-adm warns until network-latency is set.
  std::string active_ = "balanced";
  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
};

TEST_F(FixDriverTest, ADryRunShowsThePlanAndChangesNothing) {
  // Exit 0 with no change made: each check has a plan and nothing manual or refused, which is all
  // a dry run asks.
  EXPECT_EQ(run({"ceph-tuned-adm", "udev_write_cache_check"}), 0);
  EXPECT_TRUE(changes().empty()) << changes().front();
  EXPECT_EQ(fake_.stdout_text,
            "ceph-tuned-adm: WARN\n"
            "  activate the tuned profile tuned-adm: balanced \u2192 network-latency\n"
            "udev_write_cache_check: WARN\n"
            "  install the write-through rule " + kRule + ": no rule file \u2192 write-through rule present\n"
            "  reload the udev rules udevadm: rules as loaded \u2192 rules reloaded\n");
  EXPECT_EQ(fake_.stderr_text, "");
}

TEST_F(FixDriverTest, ApplyFixesRecordsAndUndoRestores) {
  ASSERT_EQ(run({"--apply", "ceph-tuned-adm", "udev_write_cache_check"}), 0) << fake_.stderr_text;
  EXPECT_THAT(fake_.stdout_text, HasSubstr("ceph-tuned-adm: WARN\n"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  now: PASS\nudev_write_cache_check: WARN\n"));
  // Each check's block ends with 'now: PASS', and the record line ends the text.
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  now: PASS\nrecord: " + kRecord + "\n"));
  EXPECT_EQ(active_, "network-latency");
  EXPECT_EQ(fake_.content(kRule), std::string(CEPH_WRITE_THROUGH_RULE) + "\n");
  auto record = parse_record(fake_.content(kRecord));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->host, "node1");
  EXPECT_EQ(record->started, "2025-01-02T03:04:05Z");
  // One entry for the tuned profile and two for the udev rule and its reload, all Done.
  ASSERT_EQ(record->entries.size(), 3u);
  for (const auto& e : record->entries) EXPECT_EQ(e.state, EntryState::Done);

  // Nothing is left to do: a second apply changes nothing and writes no record.
  fake_.calls.clear();
  // Both checks pass now, so no plan has a change, no record is written and the exit is 0.
  EXPECT_EQ(run({"--apply", "ceph-tuned-adm", "udev_write_cache_check"}), 0);
  EXPECT_TRUE(changes().empty()) << changes().front();
  EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("record:")));

  // The undo lists udev_write_cache_check first because its entries came last and the undo goes
  // last first; each check is PASS before and WARN after, with from and to swapped.
  ASSERT_EQ(run({"--undo", kRecord}), 0) << fake_.stderr_text;
  EXPECT_EQ(active_, "balanced");
  EXPECT_TRUE(fake_.paths_below("/etc/udev/rules.d").empty());
  EXPECT_EQ(fake_.stdout_text,
            "udev_write_cache_check: PASS\n"
            "  restored: install the write-through rule " + kRule + ": write-through rule present \u2192 no rule file\n"
            "  restored: reload the udev rules udevadm: rules reloaded \u2192 rules as loaded\n"
            "  now: WARN\n"
            "ceph-tuned-adm: PASS\n"
            "  restored: activate the tuned profile tuned-adm: network-latency \u2192 balanced\n"
            "  now: WARN\n"
            "record: " + kRecord + "\n");
}

TEST_F(FixDriverTest, WhatCannotBeFixedExitsOneWithTheReason) {
  // which fails, so tuned-adm is missing and the plan is manual: the dry run exits 1, and so does
  // the apply, with the check still WARN and nothing changed.
  fake_.add_program("which", prints("", 1));
  EXPECT_EQ(run({"ceph-tuned-adm"}), 1);
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  manual: tuned-adm is not installed"));
  EXPECT_EQ(run({"--apply", "--json", "ceph-tuned-adm"}), 1);
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"status_after\": \"WARN\""));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("\"exit_status\": 1"));
  EXPECT_TRUE(changes().empty()) << changes().front();
}

TEST_F(FixDriverTest, ACheckThatFailsWithNothingToChangeSaysWhyAndExitsOne) {
  // No hugepage target is set: the check warns and its planner has no count to reserve.
  fake_.add_file("/proc/sys/vm/nr_hugepages", "0\n");
  const std::string manual =
      "  manual: Desired hugepages not configured: Set the env var `DESIRED_HUGEPAGES` to the number you require.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"hugepages"}, "hugepages: WARN\n" + manual},
      {{"--apply", "hugepages"}, "hugepages: WARN\n" + manual + "  now: WARN\n"},
      // A check that passes needs no word.
      {{"--apply", "ceph-tuned-adm", "hugepages"}, ""},
  };
  // network-latency makes ceph-tuned-adm pass, so in the third case only hugepages fails, yet the
  // whole run exits 1.
  active_ = "network-latency";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    fake_.calls.clear();
    EXPECT_EQ(run(c.args), 1);
    // An empty expected text means only the manual line is checked.
    if (!c.out.empty()) {
      EXPECT_EQ(fake_.stdout_text, c.out);
    }
    EXPECT_THAT(fake_.stdout_text, HasSubstr(manual));
    EXPECT_TRUE(changes().empty()) << changes().front();
    EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("record:")));
  }
  // From the last case: a passing check shows its status and its 'now' line with no change
  // between.
  EXPECT_THAT(fake_.stdout_text, HasSubstr("ceph-tuned-adm: PASS\n  now: PASS\n"));
}

TEST_F(FixDriverTest, AHugepageReservationThePlatformOnlyPartlyGrantsIsNotFixed) {
  const std::string nr = "/proc/sys/vm/nr_hugepages";
  // Asks for 4096 hugepages where 100 are reserved.
  fake_.set_env("DESIRED_HUGEPAGES", "4096");
  fake_.add_dir("/etc/sysctl.d");
  fake_.add_file(nr, "100\n");
  // Memory is short: the kernel reserves 3000 whatever is asked.
  fake_.set_write_effect(nr, [](std::string_view) { return std::string("3000\n"); });
  // The write is made but reads back 3000, so the change fails, the check is FAIL afterwards and
  // the run exits 1.
  EXPECT_EQ(run({"--apply", "hugepages"}), 1);
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  failed: " + nr + " reads `3000` after `4096` was written\n"));
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  now: FAIL\n"));
  EXPECT_THAT(fake_.stdout_text, Not(HasSubstr("now: PASS")));
  // The reservation that did not take stops the plan: the boot-time file is not written.
  EXPECT_FALSE(fake_.stat(std::string(HUGEPAGES_SYSCTL_PATH)));
  auto record = parse_record(fake_.content(kRecord));
  ASSERT_TRUE(record) << record.error().message;
  // Only the failed write is recorded, in the Failed state.
  ASSERT_EQ(record->entries.size(), 1u);
  EXPECT_EQ(record->entries[0].state, EntryState::Failed);
}

TEST_F(FixDriverTest, AFixThatDoesNotTakeExitsOne) {
  // tuned-adm says yes but the profile stays.
  fake_.add_program("tuned-adm", [](const std::vector<std::string>&) { return prints("Current active profile: balanced\n"); });
  EXPECT_EQ(run({"--apply", "ceph-tuned-adm"}), 1);
  EXPECT_THAT(fake_.stdout_text, HasSubstr("  now: WARN\n"));
}

TEST_F(FixDriverTest, ARecordNamedIsNeverReplaced) {
  fake_.add_file("/work/mine.json", "keep\n");
  // The existing file is refused before any check is probed: its content and the profile stay as
  // they were and no change is made.
  EXPECT_EQ(run({"--apply", "--record", "/work/mine.json", "ceph-tuned-adm"}), 1);
  EXPECT_THAT(fake_.stderr_text, HasSubstr("the record /work/mine.json already exists"));
  EXPECT_EQ(fake_.content("/work/mine.json"), "keep\n");
  EXPECT_EQ(active_, "balanced");
  EXPECT_TRUE(changes().empty()) << changes().front();
}

TEST_F(FixDriverTest, ABadRecordIsRefusedWithoutAnyChange) {
  fake_.add_file(kRule, "A\n");
  // other and ours differ only in the host; the entry installs kRule with the text A, which the
  // file already holds.
  FixRecord other{"node2", "2025-01-02T03:04:05Z",
                  {RecordEntry{"udev_write_cache_check",
                               Change{"install", kRule, "", "", InstallFile{kRule, "A\n", 0644, std::nullopt, std::nullopt}},
                               std::nullopt, EntryState::Done, std::nullopt}}};
  FixRecord ours = other;
  ours.host = "node1";
  std::string good = render_record(ours);
  std::string big = good;
  // Pads the good record with kRecordLimit spaces before its last two characters, pushing it past
  // the size limit.
  big.insert(big.size() - 2, std::string(kRecordLimit, ' '));
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Four refusals: another host's record, JSON of another shape, a cut text and an oversize one.
  const std::vector<Case> cases = {
      {"another host's", render_record(other), "not of this host"},
      {"not a record", "{\"results\": []}\n", "not a fix record"},
      {"truncated", good.substr(0, good.size() - 40), "truncated"},
      {"too large", big, "larger than a fix record"},
  };
  for (const auto& c : cases) {
    fake_.add_file("/work/r.json", c.text);
    fake_.calls.clear();
    EXPECT_EQ(run({"--undo", "/work/r.json"}), 1) << c.name;
    EXPECT_THAT(fake_.stderr_text, HasSubstr(c.error)) << c.name;
    EXPECT_THAT(fake_.stderr_text, HasSubstr("nothing is changed")) << c.name;
    // No platform call is recorded at all, so not even a check's status is taken before the
    // refusal.
    EXPECT_TRUE(fake_.calls.empty()) << c.name << ": " << fake_.calls.front();
    EXPECT_EQ(fake_.content(kRule), "A\n") << c.name;
  }
}

TEST_F(FixDriverTest, UsageErrorsExitTwoAndTouchNothing) {
  // An unknown check id is a usage error: exit 2, the message on standard error, nothing on
  // standard output and no call made.
  EXPECT_EQ(run({"--apply", "no-such-check"}), 2);
  EXPECT_THAT(fake_.stderr_text, HasSubstr("invalid value 'no-such-check'"));
  EXPECT_EQ(fake_.stdout_text, "");
  EXPECT_TRUE(fake_.calls.empty());
}

}  // namespace
}  // namespace corvane
