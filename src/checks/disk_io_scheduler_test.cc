#include "checks/disk_io_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

TEST(DiskIoSchedulerTest, Parsing) {
  struct SchedCase {
    std::string text;
    std::string active;
  };
  const std::vector<SchedCase> sched = {
      // Typical SCSI disk with bfq active, kernel-style trailing newline.
      {"mq-deadline kyber [bfq] none\n", "bfq"},
      // Active first.
      {"[kyber] mq-deadline none", "kyber"},
      // NVMe default.
      {"[none] mq-deadline kyber\n", "none"},
      // Single scheduler, not bracketed (older kernels / single-queue): not marked.
      {"none\n", "unknown"},
      // Empty file.
      {"", "unknown"},
      // A word that only ends with a bracket does not count; the first bracketed word wins.
      {"foo] [mq-deadline] [kyber]", "mq-deadline"},
      // Brackets stripped from both ends, repeatedly.
      {"[[none]]", "none"},
      // Nothing but brackets.
      {"[]", ""},
  };
  for (const auto& c : sched) EXPECT_EQ(active_scheduler(c.text), c.active) << c.text;

  struct RotCase {
    std::string text;
    std::string expected;
  };
  const std::vector<RotCase> rot = {
      {"1\n", "mq-deadline"},  // rotating, trimmed
      {" 1 ", "mq-deadline"},  // surrounding blanks
      {"0\n", "kyber"},        // solid state
      {"01", "kyber"},         // only exactly "1" means rotating
      {"2", "kyber"},
      {"", "kyber"},
  };
  for (const auto& c : rot) EXPECT_EQ(expected_scsi_scheduler(c.text), c.expected) << c.text;

  EXPECT_EQ(classify_block_device("sd"), BlockKind::Scsi);
  EXPECT_EQ(classify_block_device("sdaa"), BlockKind::Scsi);
  EXPECT_EQ(classify_block_device("nvme0n1"), BlockKind::Nvme);
  EXPECT_EQ(classify_block_device("nvm"), BlockKind::Other);
  EXPECT_EQ(classify_block_device("vda"), BlockKind::Other);
  EXPECT_EQ(classify_block_device("dm-0"), BlockKind::Other);
}

void add_device(FakePlatform& f, const std::string& name, const char* rotational,
                const char* scheduler) {
  const std::string q = "/sys/block/" + name + "/queue/";
  if (rotational != nullptr) f.add_file(q + "rotational", rotational);
  if (scheduler != nullptr) f.add_file(q + "scheduler", scheduler);
}

TEST(DiskIoSchedulerTest, Outcomes) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    Status status;
    std::string output;
  };
  const std::vector<Case> cases = {
      // HDD on bfq.
      {"hdd wrong",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda"});
         add_device(f, "sda", "1\n", "mq-deadline kyber [bfq] none\n");
       },
       Status::WARN, "sda uses bfq (expected mq-deadline)"},
      // SSD on kyber.
      {"ssd right",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sdb"});
         add_device(f, "sdb", "0\n", "[kyber] mq-deadline none\n");
       },
       Status::PASS, "sdb uses kyber (expected kyber)"},
      // Directory order kept (no sorting), non-matching names skipped silently.
      {"order and skipping",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"nvme0n1", "loop0", "sda", "dm-0", "sr0", "vda"});
         add_device(f, "nvme0n1", nullptr, "[none] mq-deadline kyber\n");
         add_device(f, "sda", "1\n", "[mq-deadline] kyber bfq none\n");
       },
       Status::PASS, "nvme0n1 uses none (expected none); sda uses mq-deadline (expected mq-deadline)"},
      // Matching devices are listed alongside a mismatching one.
      {"mixed",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda", "sdb", "nvme0n1"});
         add_device(f, "sda", "1", "[mq-deadline] kyber none");
         add_device(f, "sdb", "0", "[mq-deadline] kyber none");
         add_device(f, "nvme0n1", nullptr, "[none] mq-deadline");
       },
       Status::WARN,
       "sda uses mq-deadline (expected mq-deadline); sdb uses mq-deadline (expected kyber); "
       "nvme0n1 uses none (expected none)"},
      // Unreadable rotational: expected unknown; WARN even though the line shows agreement.
      {"rotational unreadable",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda"});
         f.add_unreadable("/sys/block/sda/queue/rotational", EACCES);
         add_device(f, "sda", nullptr, "none\n");
       },
       Status::WARN, "sda uses unknown (expected unknown)"},
      // Unreadable (missing) scheduler file.
      {"scheduler missing",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"nvme0n1"});
       },
       Status::WARN, "nvme0n1 uses cannot-read (expected none)"},
      // Scheduler file with no active marker.
      {"scheduler unmarked",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"nvme1n1"});
         add_device(f, "nvme1n1", nullptr, "none\n");
       },
       Status::WARN, "nvme1n1 uses unknown (expected none)"},
      // A device named just "sd" is still a SCSI disk.
      {"bare sd",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sd"});
         add_device(f, "sd", "0", "[kyber]");
       },
       Status::PASS, "sd uses kyber (expected kyber)"},
      // A name that is not UTF-8 is skipped.
      {"non-utf8 name",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sd\xff", "sdc"});
         add_device(f, "sd\xff", "0", "[bfq]");
         add_device(f, "sdc", "0", "[kyber]");
       },
       Status::PASS, "sdc uses kyber (expected kyber)"},
      // Nothing that is sd or nvme.
      {"no devices",
       [](FakePlatform& f) { f.add_dir("/sys/block", {"loop0", "dm-0"}); }, Status::WARN,
       "no matching block devices found"},
      // Empty /sys/block.
      {"empty", [](FakePlatform& f) { f.add_dir("/sys/block"); }, Status::WARN,
       "no matching block devices found"},
      // /sys/block missing.
      {"missing", [](FakePlatform&) {}, Status::WARN, "cannot read /sys/block"},
      // /sys/block cannot be listed.
      {"unlistable", [](FakePlatform& f) { f.add_unlistable_dir("/sys/block", EACCES); },
       Status::WARN, "cannot read /sys/block"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    c.setup(fake);
    ScopedPlatform scoped(fake);
    CheckResult r = DiskIoSchedulerCheck().run();
    EXPECT_EQ(r.check_id, "disk-io-scheduler") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, "") << c.name;
    EXPECT_TRUE(fake.commands_run.empty()) << c.name;
    // NVMe devices never have their rotational file read.
    for (const auto& path : fake.files_read)
      EXPECT_FALSE(path.starts_with("/sys/block/nvme") && path.ends_with("/rotational"))
          << c.name << ": " << path;
  }
}

TEST(DiskIoSchedulerTest, JudgeFromQueues) {
  using Queues = std::vector<BlockQueue>;
  struct Case {
    const char* name;
    std::optional<Queues> queues;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {"listing failed", std::nullopt, {Status::WARN, "cannot read /sys/block", ""}},
      {"no devices", Queues{}, {Status::WARN, "no matching block devices found", ""}},
      {"all as expected",
       Queues{{"sda", BlockKind::Scsi, "1\n", "[mq-deadline] none\n"}, {"nvme0n1", BlockKind::Nvme, std::nullopt, "[none] mq-deadline\n"}},
       {Status::PASS, "sda uses mq-deadline (expected mq-deadline); nvme0n1 uses none (expected none)", ""}},
      {"one wrong scheduler among right ones",
       Queues{{"sda", BlockKind::Scsi, "0\n", "[kyber] none\n"}, {"sdb", BlockKind::Scsi, "1\n", "[none]\n"}},
       {Status::WARN, "sda uses kyber (expected kyber); sdb uses none (expected mq-deadline)", ""}},
      // An unreadable rotational file warns even when nothing is marked
      // active, so that "unknown" matches "unknown".
      {"unreadable rotational, unmarked scheduler",
       Queues{{"sda", BlockKind::Scsi, std::nullopt, "none mq-deadline\n"}},
       {Status::WARN, "sda uses unknown (expected unknown)", ""}},
      {"unreadable scheduler", Queues{{"nvme0n1", BlockKind::Nvme, std::nullopt, std::nullopt}},
       {Status::WARN, "nvme0n1 uses cannot-read (expected none)", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_block_queues(c.queues), c.expected) << c.name;
}

}  // namespace
}  // namespace corvane
