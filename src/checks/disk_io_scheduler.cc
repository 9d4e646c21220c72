#include "checks/disk_io_scheduler.h"

#include <vector>

#include "text.h"

namespace corvane {

std::string_view DiskIoSchedulerCheck::description() const {
  return "Validates that each block device uses the correct I/O scheduler based on its type";
}

BlockKind classify_block_device(std::string_view name) {
  if (starts_with(name, "sd")) return BlockKind::Scsi;
  if (starts_with(name, "nvme")) return BlockKind::Nvme;
  return BlockKind::Other;
}

std::string expected_scsi_scheduler(std::string_view rotational_text) {
  return trim(rotational_text) == "1" ? "mq-deadline" : "kyber";
}

std::string active_scheduler(std::string_view scheduler_text) {
  for (auto word : split_words(scheduler_text)) {
    if (word.front() != '[') continue;
    auto is_bracket = [](char c) { return c == '[' || c == ']'; };
    while (!word.empty() && is_bracket(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_bracket(word.back())) word.remove_suffix(1);
    return std::string(word);
  }
  return "unknown";
}

CheckResult DiskIoSchedulerCheck::run() const {
  std::vector<std::string> messages;
  Status status = Status::PASS;

  auto entries = platform().list_dir("/sys/block");
  if (!entries) {
    messages.push_back("cannot read /sys/block");
    status = Status::WARN;
  } else {
    for (const auto& name : *entries) {
      if (!is_valid_utf8(name)) continue;
      BlockKind kind = classify_block_device(name);
      if (kind == BlockKind::Other) continue;
      const std::string queue = "/sys/block/" + name + "/queue/";

      std::string expected = "none";
      if (kind == BlockKind::Scsi) {
        auto rotational = platform().read_file(queue + "rotational");
        if (rotational) {
          expected = expected_scsi_scheduler(*rotational);
        } else {
          expected = "unknown";
          status = Status::WARN;
        }
      }

      std::string current;
      auto scheduler = platform().read_file(queue + "scheduler");
      if (scheduler) {
        current = active_scheduler(*scheduler);
      } else {
        current = "cannot-read";
        status = Status::WARN;
      }

      messages.push_back(name + " uses " + current + " (expected " + expected + ")");
      if (current != expected) status = Status::WARN;
    }
    if (messages.empty()) {
      messages.push_back("no matching block devices found");
      status = Status::WARN;
    }
  }
  return make_result(id(), status, join(messages, "; "), "");
}

}  // namespace corvane
