/*
 * Plans switching each block device to the scheduler its kind calls for, and keeps that choice for
 * later disks with a udev rule file built from the same expectations. plan_io_scheduler judges the
 * probed devices and plans one write for each device on another scheduler, plus the rule file when
 * it differs. Any problem found along the way refuses the whole plan. fix_io_scheduler probes the
 * devices, reads the rule file and plans.
 */
#include "fix/io_scheduler_fix.h"

#include <algorithm>

#include "text.h"

namespace corvane {

namespace {

std::string scheduler_path(const std::string& device) { return "/sys/block/" + device + "/queue/scheduler"; }

// The udev match for the whole disks of one kind: a SCSI/SATA disk's name
// ends in a letter (its partitions in a digit); an NVMe namespace and its
// partitions share the pattern, so the device type tells them apart.
std::string rule_line(const BlockQueue& kind) {
  std::string match = "ACTION==\"add|change\", SUBSYSTEM==\"block\", ";
  if (kind.kind == BlockKind::Scsi) {
    match += "KERNEL==\"sd*[!0-9]\", ";
    // rotational and expected_scheduler are dereferenced without a check; the only callers are the
    // fixed kinds in io_scheduler_rules, where each SCSI kind sets rotational.
    match += *kind.rotational == "1" ? "ATTR{queue/rotational}==\"1\", " : "ATTR{queue/rotational}!=\"1\", ";
  } else {
    match += "KERNEL==\"nvme*n*\", ENV{DEVTYPE}==\"disk\", ";
  }
  return match + "ATTR{queue/scheduler}=\"" + *expected_scheduler(kind) + "\"\n";
}

}  // namespace

// Splits the text on whitespace and strips brackets from both ends of each word. For example,
// "[none] mq-deadline kyber" gives none, mq-deadline, kyber; a word made only of brackets is
// dropped.
std::vector<std::string> offered_schedulers(std::string_view scheduler_text) {
  std::vector<std::string> names;
  for (auto word : split_words(scheduler_text)) {
    auto is_bracket = [](char c) { return c == '[' || c == ']'; };
    while (!word.empty() && is_bracket(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_bracket(word.back())) word.remove_suffix(1);
    if (!word.empty()) names.emplace_back(word);
  }
  return names;
}

std::string io_scheduler_rules() {
  // Every state the check distinguishes: rotating and other SCSI/SATA disks, NVMe.
  const BlockQueue kinds[] = {{"", BlockKind::Scsi, "1", std::nullopt},
                              {"", BlockKind::Scsi, "0", std::nullopt},
                              {"", BlockKind::Nvme, std::nullopt, std::nullopt}};
  std::string text = "# Written by corvane-fix: the I/O scheduler each kind of disk calls for.\n";
  for (const auto& kind : kinds) text += rule_line(kind);
  return text;
}

CheckPlan plan_io_scheduler(const std::optional<std::vector<BlockQueue>>& devices, const ExistingFile& rules) {
  Verdict verdict = judge_block_queues(devices);
  CheckPlan plan{"disk-io-scheduler", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  // Without a device list the check's own output becomes the refusal, such as "cannot read
  // /sys/block".
  if (!devices) {
    plan.refused = verdict.output;
    return plan;
  }
  if (devices->empty()) {
    plan.manual = verdict.output + ": nothing to change";
    return plan;
  }
  std::vector<std::string> refusals;
  // A problem with one device is recorded and the loop goes on, so the refusal names every failing
  // device in listing order.
  for (const auto& q : *devices) {
    auto expected = expected_scheduler(q);
    if (!expected) {
      refusals.push_back(q.name + ": cannot read its rotation, so its scheduler is unknown");
      continue;
    }
    if (!q.scheduler) {
      refusals.push_back(q.name + ": cannot read its scheduler");
      continue;
    }
    // active_scheduler gives the bracketed name, and "unknown" when no name is bracketed.
    std::string current = active_scheduler(*q.scheduler);
    if (current == *expected) continue;
    // With none marked active there is nothing to restore on undo, and such a
    // kernel does not switch.
    if (current == "unknown") {
      refusals.push_back(q.name + ": no scheduler is marked active");
      continue;
    }
    auto offered = offered_schedulers(*q.scheduler);
    if (std::find(offered.begin(), offered.end(), *expected) == offered.end()) {
      refusals.push_back(q.name + ": the kernel does not offer " + *expected + " (offers " +
                         (offered.empty() ? std::string("none listed") : join(offered, ", ")) + ")");
      continue;
    }
    std::string path = scheduler_path(q.name);
    plan.changes.push_back({"set the I/O scheduler", path, current, *expected, WriteValue{path, *expected, current}});
  }
  // An unreadable rule file is also a refusal. The changes from the loop are still built first and
  // then dropped below.
  if (rules.error) refusals.push_back(*rules.error);
  std::string wanted = io_scheduler_rules();
  if (rules.content != wanted) {
    plan.changes.push_back({"install the udev rules that keep the schedulers", IO_SCHEDULER_RULES_PATH,
                            rules.content ? "other rules" : "absent", "rules for sd* and nvme* disks",
                            InstallFile{IO_SCHEDULER_RULES_PATH, wanted, 0644, rules.content, std::nullopt}});
  }
  // Any refusal clears every change, so the plan is all or nothing: with sda's rotation unreadable
  // and sdb on bfq, sdb is not written either.
  if (!refusals.empty()) {
    plan.changes.clear();
    plan.refused = join(refusals, "; ");
  }
  return plan;
}

CheckPlan fix_io_scheduler() {
  auto devices = probe_block_queues();
  return plan_io_scheduler(devices, read_existing_file(IO_SCHEDULER_RULES_PATH));
}

}  // namespace corvane
