/*
 * Tests the I/O scheduler fix on a fake sysfs. Devices are listed under /sys/block, each with
 * optional rotational and scheduler files. Planning cases apply the plan with a hook that moves
 * the brackets as the kernel would, then re-run the check and expect PASS. Refusal cases expect
 * WARN with no changes and either a refusal or a manual text.
 */
#include "fix/io_scheduler_fix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"
#include "text.h"

namespace corvane {
namespace {

// A nullptr leaves that file out, so reading it fails.
void add_device(FakePlatform& f, const std::string& name, const char* rotational, const char* scheduler) {
  const std::string q = "/sys/block/" + name + "/queue/";
  if (rotational != nullptr) f.add_file(q + "rotational", rotational);
  if (scheduler != nullptr) f.add_file(q + "scheduler", scheduler);
}

// The kernel marks the scheduler written to the file as the active one.
void switch_scheduler(FakePlatform& f, const WriteValue& w) {
  std::vector<std::string> words;
  // Rewrites the file with only the written name bracketed. For example, "mq-deadline kyber [bfq]
  // none" written with mq-deadline becomes "[mq-deadline] kyber bfq none" plus a newline.
  for (const auto& name : offered_schedulers(f.content(w.path)))
    words.push_back(name == w.value ? "[" + name + "]" : name);
  f.add_file(w.path, join(words, " ") + "\n");
}

std::string path_of(const std::string& device) { return "/sys/block/" + device + "/queue/scheduler"; }

Change set_scheduler(const std::string& device, const std::string& from, const std::string& to) {
  return {"set the I/O scheduler", path_of(device), from, to, WriteValue{path_of(device), to, from}};
}

Change install_rules(std::optional<std::string> previous) {
  return {"install the udev rules that keep the schedulers", IO_SCHEDULER_RULES_PATH,
          previous ? "other rules" : "absent", "rules for sd* and nvme* disks",
          InstallFile{IO_SCHEDULER_RULES_PATH, io_scheduler_rules(), 0644, previous, std::nullopt}};
}

// Pins the expectations: mq-deadline for rotating sd disks, kyber for other sd disks, none for
// NVMe namespaces.
TEST(IoSchedulerFixTest, RuleFileFollowsTheExpectations) {
  EXPECT_EQ(io_scheduler_rules(),
            "# Written by corvane-fix: the I/O scheduler each kind of disk calls for.\n"
            "ACTION==\"add|change\", SUBSYSTEM==\"block\", KERNEL==\"sd*[!0-9]\", ATTR{queue/rotational}==\"1\", "
            "ATTR{queue/scheduler}=\"mq-deadline\"\n"
            "ACTION==\"add|change\", SUBSYSTEM==\"block\", KERNEL==\"sd*[!0-9]\", ATTR{queue/rotational}!=\"1\", "
            "ATTR{queue/scheduler}=\"kyber\"\n"
            "ACTION==\"add|change\", SUBSYSTEM==\"block\", KERNEL==\"nvme*n*\", ENV{DEVTYPE}==\"disk\", "
            "ATTR{queue/scheduler}=\"none\"\n");
}

TEST(IoSchedulerFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"all as expected",
       [](FakePlatform& f) {
         // loop0 is listed but matches no kind the check reads. With every device as expected the
         // check passes, so the plan stops before the rule file, even though that file is absent.
         f.add_dir("/sys/block", {"nvme0n1", "loop0", "sda"});
         add_device(f, "nvme0n1", nullptr, "[none] mq-deadline kyber\n");
         add_device(f, "sda", "1\n", "[mq-deadline] kyber bfq none\n");
       },
       {}},
      {"hdd on bfq",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda"});
         add_device(f, "sda", "1\n", "mq-deadline kyber [bfq] none\n");
       },
       {set_scheduler("sda", "bfq", "mq-deadline"), install_rules(std::nullopt)}},
      // Only the devices that differ; the rule file replaces other content and keeps it for undo.
      {"mixed, other rules installed",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda", "sdb", "nvme0n1", "nvme1n1"});
         // Values without a trailing newline parse the same way.
         add_device(f, "sda", "1", "[mq-deadline] kyber none");
         add_device(f, "sdb", "0", "[mq-deadline] kyber none");
         add_device(f, "nvme0n1", nullptr, "[none] mq-deadline");
         // nvme1n1 has mq-deadline active, so it is switched to none, while nvme0n1 is left alone.
         add_device(f, "nvme1n1", nullptr, "none [mq-deadline]");
         f.add_file(IO_SCHEDULER_RULES_PATH, "# old\n");
       },
       {set_scheduler("sdb", "mq-deadline", "kyber"), set_scheduler("nvme1n1", "mq-deadline", "none"),
        install_rules("# old\n")}},
      // The rule file already as wanted is left alone.
      {"rules in place",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sdc"});
         add_device(f, "sdc", "0\n", "[none] kyber\n");
         f.add_file(IO_SCHEDULER_RULES_PATH, io_scheduler_rules());
       },
       {set_scheduler("sdc", "none", "kyber")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_io_scheduler();
    EXPECT_EQ(plan.check_id, "disk-io-scheduler");
    // Any planned change means the check warned beforehand; with no change it passed.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::WARN);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    // switch_scheduler acts as the kernel so that the re-run check sees the new active scheduler.
    apply_on_fake(f, plan, {switch_scheduler, {}});
    EXPECT_EQ(judge_block_queues(probe_block_queues()).status, Status::PASS);
    if (!c.changes.empty()) {
      // After a plan with changes, the rule file on the fake equals the generated rules exactly.
      EXPECT_EQ(f.content(IO_SCHEDULER_RULES_PATH), io_scheduler_rules());
    }
  }
}

TEST(IoSchedulerFixTest, RefusesNamingEachDevice) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::optional<std::string> refused;
    std::optional<std::string> manual;
  };
  const std::vector<Case> cases = {
      // One device that cannot be judged holds back the others: nothing of the check is changed.
      {"rotational unreadable",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda", "sdb"});
         f.add_unreadable("/sys/block/sda/queue/rotational", EACCES);
         // sda has no rotational file besides the unreadable entry, so its expectation cannot be
         // formed, and sdb's valid switch is dropped with it.
         add_device(f, "sda", nullptr, "[bfq] mq-deadline\n");
         add_device(f, "sdb", "1", "[bfq] mq-deadline\n");
       },
       "sda: cannot read its rotation, so its scheduler is unknown", std::nullopt},
      {"scheduler missing", [](FakePlatform& f) { f.add_dir("/sys/block", {"nvme0n1"}); },
       "nvme0n1: cannot read its scheduler", std::nullopt},
      {"scheduler unmarked",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"nvme1n1"});
         add_device(f, "nvme1n1", nullptr, "none\n");
       },
       "nvme1n1: no scheduler is marked active", std::nullopt},
      {"expected not offered",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda", "sdb"});
         add_device(f, "sda", "0", "[mq-deadline] none\n");
         // Both devices are reported, joined by "; ", and each offer list is shown without its
         // brackets.
         add_device(f, "sdb", "1", "[none]\n");
       },
       "sda: the kernel does not offer kyber (offers mq-deadline, none); "
       "sdb: the kernel does not offer mq-deadline (offers none)",
       std::nullopt},
      {"rule file unreadable",
       [](FakePlatform& f) {
         f.add_dir("/sys/block", {"sda"});
         add_device(f, "sda", "1", "[bfq] mq-deadline\n");
         f.add_unreadable(IO_SCHEDULER_RULES_PATH, EACCES);
       },
       "cannot read /etc/udev/rules.d/60-corvane-io-scheduler.rules: " + os_error_text(EACCES), std::nullopt},
      {"no listing", [](FakePlatform& f) { f.add_unlistable_dir("/sys/block", EACCES); }, "cannot read /sys/block",
       std::nullopt},
      {"no devices", [](FakePlatform& f) { f.add_dir("/sys/block", {"loop0"}); }, std::nullopt,
       "no matching block devices found: nothing to change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_io_scheduler();
    // Every case here keeps the check's WARN and plans no change.
    EXPECT_EQ(plan.status, Status::WARN);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.refused, c.refused);
    EXPECT_EQ(plan.manual, c.manual);
  }
}

}  // namespace
}  // namespace corvane
