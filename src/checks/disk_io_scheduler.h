#pragma once
// Every SCSI/SATA and NVMe block device must use the I/O scheduler its kind calls for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_base.h"

namespace corvane {

/// Which kind of block device a /sys/block entry is, by its name.
enum class BlockKind { Scsi, Nvme, Other };

/// "sd…" is a SCSI/SATA disk, otherwise "nvme…" an NVMe device, else other.
BlockKind classify_block_device(std::string_view name);

/// Scheduler a SCSI/SATA disk should use, from its `queue/rotational` text:
/// "mq-deadline" when exactly "1" after trimming, "kyber" otherwise.
std::string expected_scsi_scheduler(std::string_view rotational_text);

/// The bracketed (active) scheduler in a `queue/scheduler` text with its
/// brackets stripped, or "unknown" when none is marked.
std::string active_scheduler(std::string_view scheduler_text);

/// One SCSI/SATA or NVMe device's queue files as read (absent: unreadable).
struct BlockQueue {
  std::string name;
  BlockKind kind = BlockKind::Other;
  std::optional<std::string> rotational;  ///< read for SCSI/SATA disks only
  std::optional<std::string> scheduler;
};

/// The scheduler a device should use: "none" for NVMe, by rotation for a
/// SCSI/SATA disk; absent when its rotation is unknown (unreadable).
std::optional<std::string> expected_scheduler(const BlockQueue& queue);

/// The SCSI/SATA and NVMe devices of /sys/block in listing order (names that
/// are not UTF-8 left out); absent when /sys/block cannot be listed.
std::optional<std::vector<BlockQueue>> probe_block_queues();

/// Decides the outcome: one "NAME uses CURRENT (expected EXPECTED)" part per
/// device; WARN when anything is unreadable, wrong or missing.
Verdict judge_block_queues(const std::optional<std::vector<BlockQueue>>& devices);

/// Check "disk-io-scheduler".
class DiskIoSchedulerCheck : public CheckBase {
 public:
  std::string_view id() const override { return "disk-io-scheduler"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
