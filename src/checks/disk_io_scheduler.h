#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// Check "disk-io-scheduler".
class DiskIoSchedulerCheck : public CheckBase {
 public:
  std::string_view id() const override { return "disk-io-scheduler"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
