/*
 * Tests apply_plan, RecordLog and value_took against a fake platform. The fixture's fake holds
 * /work and the rules directory; log() starts an unnumbered record at /work/fix.json with no
 * entries, and on_disk() parses what was last written there. The tests read the fake's ordered
 * list of calls, its contents and modes, and the parsed record to show when the record is synced,
 * what a failure stops, which prechecks refuse a change and that a refused plan touches nothing.
 */
#include "fix/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "fix/udev_rule_fix.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kRecord = "/work/fix.json";
const std::string kRule(UDEV_RULE_PATHS[0]);

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_dir("/work");
    fake_.add_dir("/etc/udev/rules.d");
  }
  RecordLog log() { return RecordLog(kRecord, false, FixRecord{"node1", "2025-01-02T03:04:05Z", {}}); }
  FixRecord on_disk() {
    // EXPECT rather than ASSERT, since ASSERT needs a void function and on_disk returns a record;
    // a parse failure yields an empty one.
    auto r = parse_record(fake_.content(kRecord));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : FixRecord{};
  }
  static CheckPlan plan_of(std::vector<Change> changes) {
    CheckPlan p;
    p.check_id = "swap-off";
    p.status = Status::FAIL;
    p.changes = std::move(changes);
    return p;
  }
  // argv.at(0) throws on an empty argv.
  static Change run(std::vector<std::string> argv, std::vector<std::string> undo = {}) {
    return Change{"run", argv.at(0), "before", "after", RunCommand{std::move(argv), std::move(undo)}};
  }
  FakePlatform fake_;
  ScopedPlatform scope_{fake_};
};

TEST_F(ApplyTest, TheRecordOfEachChangeIsSyncedBeforeTheChangeIsMade) {
  std::vector<EntryState> seen_at_reload;
  // The fake command parses the record at the moment it runs, capturing which states were already
  // on disk before the reload.
  fake_.add_program("udevadm", [&](const std::vector<std::string>&) {
    for (const auto& e : on_disk().entries) seen_at_reload.push_back(e.state);
    return prints("");
  });
  // Default facts give a two-change plan: install the rule, then run the reload.
  CheckPlan plan = plan_udev_rule(UdevRuleFacts{});
  RecordLog record = log();
  auto outcomes = apply_plan(plan, record);

  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].done && outcomes[1].done);
  // The fake numbers temporary files across all paths, so the record and the rule share one
  // counter: 1 for the record, 2 for the rule, 3 to 5 for the record again.
  const std::string rule_temp = "/etc/udev/rules.d/.99-ceph-write-through.rules.tmp-2";
  // The first add claims the record's name with an exclusive write and then fills it by temp, keep
  // and rename; every later record write goes by temp and rename only, and each change is made
  // between the two record writes around it.
  EXPECT_THAT(fake_.calls,
              ElementsAre("write " + kRecord,  // the name taken, never replacing anything
                          "temp /work/.fix.json.tmp-1", "keep /work/.fix.json.tmp-1",
                          "rename /work/.fix.json.tmp-1 " + kRecord,  // the rule file planned
                          "temp " + rule_temp, "keep " + rule_temp, "chmod " + rule_temp + " 0644",
                          "rename " + rule_temp + " " + kRule,  // installed
                          "temp /work/.fix.json.tmp-3", "keep /work/.fix.json.tmp-3",
                          "rename /work/.fix.json.tmp-3 " + kRecord,  // done
                          "temp /work/.fix.json.tmp-4", "keep /work/.fix.json.tmp-4",
                          "rename /work/.fix.json.tmp-4 " + kRecord,  // the reload planned
                          "run udevadm control --reload-rules",
                          "temp /work/.fix.json.tmp-5", "keep /work/.fix.json.tmp-5",
                          "rename /work/.fix.json.tmp-5 " + kRecord));
  // When the reload ran, the install was already Done on disk and the reload itself Planned.
  EXPECT_THAT(seen_at_reload, ElementsAre(EntryState::Done, EntryState::Planned));
  EXPECT_EQ(fake_.content(kRule), std::string(CEPH_WRITE_THROUGH_RULE) + "\n");
  EXPECT_EQ(fake_.mode_of(kRule) & 07777, 0644u);
  FixRecord r = on_disk();
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].state, EntryState::Done);
  EXPECT_EQ(r.entries[1].state, EntryState::Done);
  EXPECT_EQ(r.entries[0].change, plan.changes[0]);
  // No file was at the rule's path, so no earlier mode is recorded.
  EXPECT_EQ(r.entries[0].previous_mode, std::nullopt);
  EXPECT_EQ(record.written_path(), kRecord);
}

TEST_F(ApplyTest, AFailedChangeStopsItsCheckAndSaysWhy) {
  // The first program exits 3, and only the first line of its output is quoted in the error; the
  // second line is dropped.
  fake_.add_program("tuned-adm", prints("", 3, "Cannot load profile\nmore\n"));
  fake_.add_program("true", prints(""));
  RecordLog record = log();
  auto outcomes = apply_plan(plan_of({run({"tuned-adm", "profile", "x"}), run({"true"})}), record);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].done);
  EXPECT_THAT(outcomes[0].error.value_or(""), HasSubstr("`tuned-adm profile x` exited with 3: Cannot load profile"));
  EXPECT_FALSE(outcomes[1].done);
  EXPECT_TRUE(outcomes[1].error);
  // Only the failed command ran; the second change was never added to the record.
  EXPECT_EQ(fake_.commands_run.size(), 1u) << "nothing after the failed change runs";
  FixRecord r = on_disk();
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].state, EntryState::Failed);
  EXPECT_THAT(r.entries[0].error.value_or(""), HasSubstr("exited with 3"));

  // The next check's plan goes on into the same record.
  auto next = apply_plan(plan_of({run({"true"})}), record);
  EXPECT_TRUE(next.at(0).done);
  EXPECT_EQ(on_disk().entries.size(), 2u);
}

TEST_F(ApplyTest, AFileIsReplacedOnlyWhenItIsStillWhatThePlanFound) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> host;
    std::optional<std::string> planned_previous;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [](FakePlatform& f) { f.add_symlink(kRule, "/tmp/elsewhere"); }, std::nullopt,
       "is a symbolic link"},
      {"a directory", [](FakePlatform& f) { f.add_dir(kRule); }, std::nullopt, "not a regular file"},
      {"changed", [](FakePlatform& f) { f.add_file(kRule, "B\n"); }, std::string("A\n"), "changed since"},
      {"appeared", [](FakePlatform& f) { f.add_file(kRule, "B\n"); }, std::nullopt, "appeared since"},
      {"removed", [](FakePlatform&) {}, std::string("A\n"), "removed since"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case keeps one case's files from reaching the next.
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_dir("/work");
    fake.add_dir("/etc/udev/rules.d");
    c.host(fake);
    std::string before = fake.content(kRule);
    // The planned earlier content comes from the case, with no backup path.
    InstallFile install{kRule, "new\n", 0644, c.planned_previous, std::nullopt};
    RecordLog record = log();
    auto outcomes = apply_plan(plan_of({Change{"install", kRule, "", "", install}}), record);
    EXPECT_THAT(outcomes.at(0).error.value_or(""), HasSubstr(c.error));
    // The precheck fails before log.add, so not even the record file is created.
    EXPECT_TRUE(fake.calls.empty()) << "nothing recorded or written: " << fake.calls.front();
    EXPECT_EQ(fake.content(kRule), before);
  }
}

TEST_F(ApplyTest, AReplacedFileKeepsABackupAndItsModeIsRecorded) {
  // 0100600 is a regular file with mode 0600, which is what the entry records after masking.
  fake_.add_file(kRule, "A\n", 0100600);
  InstallFile install{kRule, "A\nB\n", 0644, std::string("A\n"), kRule + ".bak"};
  RecordLog record = log();
  auto outcomes = apply_plan(plan_of({Change{"install", kRule, "", "", install}}), record);
  ASSERT_TRUE(outcomes.at(0).done) << outcomes.at(0).error.value_or("");
  EXPECT_EQ(fake_.content(kRule + ".bak"), "A\n");
  EXPECT_EQ(fake_.content(kRule), "A\nB\n");
  EXPECT_EQ(on_disk().entries.at(0).previous_mode, std::optional<mode_t>(0600));

  // A backup name already taken is never overwritten: the change fails and the file stays.
  fake_.add_file(kRule, "A\n");
  fake_.add_file(kRule + ".bak", "operator's\n");
  auto again = apply_plan(plan_of({Change{"install", kRule, "", "", install}}), record);
  EXPECT_FALSE(again.at(0).done);
  EXPECT_THAT(again.at(0).error.value_or(""), HasSubstr("backup"));
  EXPECT_EQ(fake_.content(kRule + ".bak"), "operator's\n");
  // The backup fails before a temporary file is made, so the rule keeps its content.
  EXPECT_EQ(fake_.content(kRule), "A\n");
}

TEST_F(ApplyTest, AModeIsSetOnlyOnARootOwnedRegularFile) {
  const std::string path = "/etc/ceph/ceph.conf";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> host;
    const char* error;  // nullptr: set
  };
  // Each case plans 0666 to 0644: a file owned by another uid, a link, a mode of 0660, a missing
  // path and a failing chmod must each leave the change not done.
  const std::vector<Case> cases = {
      {"root's file", [&](FakePlatform& f) { f.add_file(path, "x", 0100666); }, nullptr},
      {"another owner", [&](FakePlatform& f) { f.add_file(path, "x", 0100666), f.set_owner(path, 1000); },
       "not owned by root"},
      {"a symbolic link", [&](FakePlatform& f) { f.add_file("/etc/x", "x", 0100666), f.add_symlink(path, "/etc/x"); },
       "symbolic link"},
      {"mode changed since", [&](FakePlatform& f) { f.add_file(path, "x", 0100660); }, "changed since"},
      {"missing", [&](FakePlatform&) {}, "cannot read"},
      {"chmod fails", [&](FakePlatform& f) { f.add_file(path, "x", 0100666), f.fail_chmod(path, EPERM); },
       "cannot set the mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.add_dir("/work");
    c.host(fake);
    RecordLog record = log();
    auto outcomes = apply_plan(plan_of({Change{"set mode", path, "0666", "0644", SetMode{path, 0644, 0666}}}), record);
    if (c.error == nullptr) {
      EXPECT_TRUE(outcomes.at(0).done) << outcomes.at(0).error.value_or("");
      // mode_of returns the whole mode, file type included.
      EXPECT_EQ(fake.mode_of(path), 0100644u);
    } else {
      EXPECT_FALSE(outcomes.at(0).done);
      EXPECT_THAT(outcomes.at(0).error.value_or(""), HasSubstr(c.error));
    }
  }
}

TEST_F(ApplyTest, AValueIsWrittenOnlyIntoAnExistingAttributeAndReadBack) {
  const std::string attr = "/sys/block/sda/queue/scheduler";
  // The attribute shows mq-deadline selected; the fake keeps the text written, so "none" reads
  // back and matches by plain equality.
  fake_.add_file(attr, "[mq-deadline] none\n");
  RecordLog record = log();
  auto ok = apply_plan(plan_of({Change{"set", attr, "mq-deadline", "none", WriteValue{attr, "none", "mq-deadline"}}}),
                       record);
  EXPECT_TRUE(ok.at(0).done) << ok.at(0).error.value_or("");
  EXPECT_EQ(fake_.content(attr), "none");

  const std::string absent = "/sys/block/sdb/queue/scheduler";
  // The absent attribute fails and, as the check below shows, nothing is created under its
  // directory.
  auto missing = apply_plan(plan_of({Change{"set", absent, "", "none", WriteValue{absent, "none", ""}}}), record);
  EXPECT_FALSE(missing.at(0).done);
  EXPECT_TRUE(fake_.paths_below("/sys/block/sdb").empty()) << "never created";
}

TEST_F(ApplyTest, ARefusedPlanChangesNothing) {
  fake_.add_program("true", prints(""));
  CheckPlan plan = plan_of({run({"true"})});
  plan.refused = "swap in use";
  RecordLog record = log();
  auto outcomes = apply_plan(plan, record);
  EXPECT_FALSE(outcomes.at(0).done);
  EXPECT_TRUE(fake_.calls.empty());
  // No written path means no record was created.
  EXPECT_FALSE(record.written_path());
}

TEST(ValueTook, ComparesTheWayTheKernelShowsAValue) {
  struct Case {
    const char* read;
    const char* written;
    bool took;
  };
  // Rows to trace: the written side is trimmed too ("none\n"); "[none]x" is one word of 7
  // characters, not 4 plus brackets; in "never [madvise] always" only madvise is selected; an
  // empty read has no words.
  const std::vector<Case> cases = {
      {"none\n", "none", true},
      {"write through\n", "write through", true},
      {"[none] mq-deadline kyber\n", "none", true},
      {"mq-deadline [none]\n", "none\n", true},
      {"[mq-deadline] none\n", "none", false},
      {"[none]x mq-deadline\n", "none", false},
      {"never [madvise] always\n", "always", false},
      {"write back\n", "write through", false},
      {"", "none", false},
  };
  for (const auto& c : cases) EXPECT_EQ(value_took(c.read, c.written), c.took) << c.read << " / " << c.written;
}

}  // namespace
}  // namespace corvane
