/*
 * Tests undo against a FakePlatform made current through ScopedPlatform. The fake records every
 * file and command call, so tests can check results as well as the order of side effects. Some
 * tests build records by applying the real udev rule plan with apply_plan and parsing the record
 * it writes. Others hand-build entries so that the state filter and the ordering show through
 * commands_run. Each test checks the returned outcomes, the files left behind and the entry
 * states, both in memory and as rewritten on disk.
 */
#include "fix/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fix/apply.h"
#include "fix/udev_rule_fix.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kRecord = "/work/fix.json";
const std::string kRule(UDEV_RULE_PATHS[0]);

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_dir("/work");
    fake_.add_dir("/etc/udev/rules.d");
    // udevadm exists and prints nothing, so the udev plan's reload command succeeds during both
    // apply and undo.
    fake_.add_program("udevadm", prints(""));
  }
  // Applies a plan into a fresh record and reads the record back.
  FixRecord applied(const CheckPlan& plan) {
    RecordLog log(kRecord, false, FixRecord{"node1", "2025-01-02T03:04:05Z", {}});
    // Every planned change must apply cleanly, so undo always starts from a fully made record.
    for (const auto& o : apply_plan(plan, log)) EXPECT_TRUE(o.done) << o.error.value_or("");
    return *parse_record(fake_.content(kRecord));
  }
  // The undo argv differs from argv, so these entries never count as reloads. All share one
  // check_id, so together they form a single run.
  static RecordEntry run_entry(std::string name, EntryState state) {
    return RecordEntry{"ceph-tuned-adm",
                       Change{"run", name, "", "", RunCommand{{"do", name}, {"undo", name}}}, std::nullopt, state,
                       std::nullopt};
  }
  FakePlatform fake_;
  // Declared after fake_, so it is built after the fake it refers to and destroyed before it.
  ScopedPlatform scope_{fake_};
};

TEST_F(UndoTest, RestoresAReplacedFileByteForByteAndItsModeBeforeTheReload) {
  // A rule already present with mode 0100600 gives the install a previous content and mode, so
  // undo must put both back and drop the backup.
  fake_.add_file(kRule, "# mine\n", 0100600);
  FixRecord record = applied(plan_udev_rule(probe_udev_rule()));
  ASSERT_EQ(fake_.content(kRule + ".corvane-fix.bak"), "# mine\n");
  // Clearing here leaves only the undo's own calls for the ordering checks below.
  fake_.calls.clear();

  auto outcomes = undo_record(record, kRecord);
  ASSERT_EQ(outcomes.size(), 2u);
  // The reload, made last, runs after the rule file is back: udev loads the
  // rules as they were, not the fix's.
  EXPECT_EQ(outcomes[0].index, 0u);
  EXPECT_EQ(outcomes[1].index, 1u);
  EXPECT_TRUE(outcomes[0].restored && outcomes[1].restored);
  // put_file brings the old content back by a rename onto kRule, so that rename marks the moment
  // the file is restored.
  auto restored = std::find_if(fake_.calls.begin(), fake_.calls.end(),
                               [](const std::string& c) { return c.starts_with("rename ") && c.ends_with(" " + kRule); });
  auto reload = std::find(fake_.calls.begin(), fake_.calls.end(), "run udevadm control --reload-rules");
  ASSERT_NE(restored, fake_.calls.end()) << "the rule file is put back";
  ASSERT_NE(reload, fake_.calls.end());
  EXPECT_LT(restored, reload) << "the reload sees the restored file";
  EXPECT_EQ(fake_.content(kRule), "# mine\n");
  // The mode comes from the entry's previous_mode, not the 0644 default.
  EXPECT_EQ(fake_.mode_of(kRule), 0100600u);
  EXPECT_TRUE(fake_.paths_below("/etc/udev/rules.d") == std::vector<std::string>{kRule}) << "the backup is gone too";
  auto on_disk = parse_record(fake_.content(kRecord));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->entries.at(0).state, EntryState::Undone);
  EXPECT_EQ(on_disk->entries.at(1).state, EntryState::Undone);

  // Undone once, nothing is undone again.
  fake_.calls.clear();
  // Both entries are Undone, so none is acted on and, with no record rewritten, the fake sees no
  // call at all.
  EXPECT_TRUE(undo_record(*on_disk, kRecord).empty());
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(UndoTest, RemovesAFileThatDidNotExist) {
  // No rule file exists before the fix, so the install has no previous content and undo removes
  // the file.
  FixRecord record = applied(plan_udev_rule(probe_udev_rule()));
  ASSERT_TRUE(fake_.stat(kRule));
  for (const auto& o : undo_record(record, kRecord)) EXPECT_TRUE(o.restored) << o.error.value_or("");
  EXPECT_TRUE(fake_.paths_below("/etc/udev/rules.d").empty());
}

TEST_F(UndoTest, LeavesAFileChangedSinceTheFixAloneAndSaysSo) {
  FixRecord record = applied(plan_udev_rule(probe_udev_rule()));
  // The rewritten rule matches neither the installed content nor the previous one.
  fake_.add_file(kRule, "edited by hand\n");
  auto outcomes = undo_record(record, kRecord);
  // The reload entry is still acted on, so two outcomes come back even though the file was
  // refused.
  ASSERT_EQ(outcomes.size(), 2u);
  ASSERT_EQ(outcomes[0].index, 0u);
  EXPECT_FALSE(outcomes[0].restored);
  EXPECT_THAT(outcomes[0].error.value_or(""), HasSubstr("changed since the fix"));
  EXPECT_EQ(fake_.content(kRule), "edited by hand\n");
  // The record is still rewritten after the reload succeeds, and the refused entry stays Done in
  // it, so a later undo can try again.
  EXPECT_EQ(parse_record(fake_.content(kRecord))->entries.at(0).state, EntryState::Done) << "still to be undone";
}

TEST_F(UndoTest, UndoesWhatWasMadeOrMayHaveBeenInReverseOrder) {
  fake_.add_program("undo", prints(""));
  // All five entries share one check and none reloads, so the order is 4, 3, 2, 1, 0. Skipping
  // Failed and Undone leaves e, d, a.
  FixRecord record{"node1", "2025-01-02T03:04:05Z",
                   {run_entry("a", EntryState::Done), run_entry("b", EntryState::Failed),
                    run_entry("c", EntryState::Undone), run_entry("d", EntryState::Done),
                    run_entry("e", EntryState::Planned)}};
  auto outcomes = undo_record(record, kRecord);
  EXPECT_THAT(fake_.commands_run, ElementsAre(std::vector<std::string>{"undo", "e"}, std::vector<std::string>{"undo", "d"},
                                              std::vector<std::string>{"undo", "a"}));
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(record.entries[1].state, EntryState::Failed);
  // A Planned entry becomes Undone, like a Done one, once its undo command succeeds.
  EXPECT_EQ(record.entries[4].state, EntryState::Undone);
}

TEST_F(UndoTest, ReloadsComeAfterTheOtherChangesOfTheirCheck) {
  auto entry = [](std::string check, std::string name, bool reload) {
    std::vector<std::string> argv{"do", name};
    // With reload set, undo equals argv, which reloads() takes as a reload.
    return RecordEntry{std::move(check), Change{"run", name, "", "", RunCommand{argv, reload ? argv : std::vector<std::string>{"undo", name}}},
                       std::nullopt, EntryState::Done, std::nullopt};
  };
  struct Case {
    const char* name;
    std::vector<RecordEntry> entries;
    std::vector<std::size_t> order;
  };
  // In the rule-file case the udev run 1..2 yields the install 1 and then its reload 2, and the
  // lone tuned entry 0 follows.
  const std::vector<Case> cases = {
      {"no reload: last first", {entry("a", "1", false), entry("a", "2", false), entry("b", "3", false)}, {2, 1, 0}},
      {"a rule file and its reload",
       {entry("tuned", "profile", false), entry("udev", "install", false), entry("udev", "reload", true)},
       {1, 2, 0}},
      // A reload between two files of its check comes after both; another
      // check's changes keep their place.
      {"a reload in the middle",
       {entry("a", "file1", false), entry("a", "reload", true), entry("a", "file2", false), entry("b", "x", false),
        entry("c", "reload", true)},
       {4, 3, 2, 0, 1}},
      {"two reloads of one check, last first",
       {entry("a", "r1", true), entry("a", "file", false), entry("a", "r2", true)},
       {1, 2, 0}},
      {"nothing", {}, {}},
  };
  // In the two-reloads case the file 1 goes first and the reloads follow last first, 2 then 0. The
  // empty record gives an empty order.
  for (const auto& c : cases) {
    FixRecord record{"node1", "2025-01-02T03:04:05Z", c.entries};
    EXPECT_EQ(undo_order(record), c.order) << c.name;
  }
  // A command with no undo is no reload.
  EXPECT_FALSE(reloads(Change{"run", "x", "", "", RunCommand{{}, {}}}));
  EXPECT_TRUE(reloads(Change{"run", "x", "", "", RunCommand{{"udevadm", "control", "--reload-rules"},
                                                            {"udevadm", "control", "--reload-rules"}}}));
}

TEST_F(UndoTest, SaysWhatItCouldNotUndo) {
  // The fake undo program exits with status 1, so every undo command fails.
  fake_.add_program("undo", prints("", 1));
  // Both entries share a check, so entry 1 is undone first and its failure is outcome 0. Entry 0
  // has no undo argv and comes second.
  FixRecord record{"node1", "2025-01-02T03:04:05Z",
                   {RecordEntry{"ceph-tuned-adm", Change{"run", "x", "", "", RunCommand{{"x"}, {}}}, std::nullopt,
                                EntryState::Done, std::nullopt},
                    run_entry("f", EntryState::Done)}};
  auto outcomes = undo_record(record, kRecord);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_THAT(outcomes[0].error.value_or(""), HasSubstr("`undo f` exited with 1"));
  EXPECT_THAT(outcomes[1].error.value_or(""), HasSubstr("cannot be undone by a command"));
  // An entry whose undo failed keeps its Done state.
  EXPECT_EQ(record.entries[0].state, EntryState::Done);
}

TEST_F(UndoTest, SetsBackAModeAndAValue) {
  const std::string conf = "/etc/ceph/ceph.conf";
  const std::string attr = "/sys/block/sda/queue/scheduler";
  // conf starts at 0644, the mode the fix set in SetMode, so undo moves it to the previous 0640.
  // The attribute holds the written "none" and gets "mq-deadline" back.
  fake_.add_file(conf, "x", 0100644);
  fake_.add_file(attr, "none");
  FixRecord record{"node1", "2025-01-02T03:04:05Z",
                   {RecordEntry{"hugepages", Change{"mode", conf, "", "", SetMode{conf, 0644, 0640}}, std::nullopt,
                                EntryState::Done, std::nullopt},
                    RecordEntry{"disk-io-scheduler", Change{"set", attr, "", "", WriteValue{attr, "none", "mq-deadline"}},
                                std::nullopt, EntryState::Done, std::nullopt}}};
  // The two entries belong to different checks, so the write-value entry 1 is undone before the
  // mode entry 0.
  for (const auto& o : undo_record(record, kRecord)) EXPECT_TRUE(o.restored) << o.error.value_or("");
  EXPECT_EQ(fake_.mode_of(conf), 0100640u);
  EXPECT_EQ(fake_.content(attr), "mq-deadline");
}

}  // namespace
}  // namespace corvane
