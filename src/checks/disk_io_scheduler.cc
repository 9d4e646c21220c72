/*
 * Compares the active I/O scheduler of each sd and nvme device under /sys/block with the one its
 * kind calls for. probe_block_queues lists /sys/block and reads the queue files through
 * platform(), keeping an unreadable file as an absent value instead of stopping.
 * judge_block_queues turns that list into one verdict using expected_scheduler and
 * active_scheduler for each device, and run chains probe and judge. Keeping the reading apart from
 * the deciding lets the judge be tested on hand-built queues.
 */
#include "checks/disk_io_scheduler.h"

#include <vector>

#include "text.h"

namespace corvane {

std::string_view DiskIoSchedulerCheck::description() const {
  return "Validates that each block device uses the correct I/O scheduler based on its type";
}

BlockKind classify_block_device(std::string_view name) {
  // A bare prefix test, so "sd" and "sdaa" are both SCSI, while "nvm" is other.
  if (starts_with(name, "sd")) return BlockKind::Scsi;
  if (starts_with(name, "nvme")) return BlockKind::Nvme;
  return BlockKind::Other;
}

std::string expected_scsi_scheduler(std::string_view rotational_text) {
  // Only exactly "1" after trimming means rotating: "1\n" gives mq-deadline, while "01" and ""
  // give kyber.
  return trim(rotational_text) == "1" ? "mq-deadline" : "kyber";
}

std::string active_scheduler(std::string_view scheduler_text) {
  for (auto word : split_words(scheduler_text)) {
    // Only a word that starts with '[' can be the active one, so in "foo] [mq-deadline] [kyber]"
    // the first candidate is "[mq-deadline]".
    if (word.front() != '[') continue;
    auto is_bracket = [](char c) { return c == '[' || c == ']'; };
    while (!word.empty() && is_bracket(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_bracket(word.back())) word.remove_suffix(1);
    // Stripping repeats at both ends: "[[none]]" gives "none" and "[]" gives "".
    return std::string(word);
  }
  return "unknown";
}

std::optional<std::string> expected_scheduler(const BlockQueue& queue) {
  // Every non-SCSI kind expects "none"; the probe only ever passes NVMe here.
  if (queue.kind != BlockKind::Scsi) return "none";
  // An unreadable rotational file leaves the expectation unknown, which the judge always treats as
  // a warning.
  if (!queue.rotational) return std::nullopt;
  return expected_scsi_scheduler(*queue.rotational);
}

std::optional<std::vector<BlockQueue>> probe_block_queues() {
  auto entries = platform().list_dir("/sys/block");
  if (!entries) return std::nullopt;
  auto read = [](const std::string& path) -> std::optional<std::string> {
    auto text = platform().read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  std::vector<BlockQueue> devices;
  for (const auto& name : *entries) {
    if (!is_valid_utf8(name)) continue;
    BlockQueue q{name, classify_block_device(name), std::nullopt, std::nullopt};
    // Other devices are dropped before any of their queue files are read.
    if (q.kind == BlockKind::Other) continue;
    const std::string queue = "/sys/block/" + name + "/queue/";
    if (q.kind == BlockKind::Scsi) q.rotational = read(queue + "rotational");
    q.scheduler = read(queue + "scheduler");
    devices.push_back(std::move(q));
  }
  return devices;
}

Verdict judge_block_queues(const std::optional<std::vector<BlockQueue>>& devices) {
  if (!devices) return {Status::WARN, "cannot read /sys/block", ""};
  if (devices->empty()) return {Status::WARN, "no matching block devices found", ""};
  std::vector<std::string> messages;
  bool all_right = true;
  for (const auto& q : *devices) {
    auto known = expected_scheduler(q);
    std::string expected = known.value_or("unknown");
    std::string current = q.scheduler ? active_scheduler(*q.scheduler) : "cannot-read";
    // Needed because an unknown expectation and an unmarked scheduler both print "unknown", and
    // string equality alone would then pass.
    bool readable = q.scheduler && known;
    if (!readable || current != expected) all_right = false;
    messages.push_back(q.name + " uses " + current + " (expected " + expected + ")");
  }
  // The suggestion is always empty; only the status tells right from wrong.
  return {all_right ? Status::PASS : Status::WARN, join(messages, "; "), ""};
}

CheckResult DiskIoSchedulerCheck::run() const { return make_result(id(), judge_block_queues(probe_block_queues())); }

}  // namespace corvane
