#pragma once
// Every SCSI disk must report the "write through" cache mode to the kernel.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_base.h"
#include "result.h"

namespace corvane {

/// A SCSI disk's address name and its trimmed `cache_type` text.
using ScsiCacheMode = std::pair<std::string, std::string>;

/// The device name for a `.../<name>/cache_type` path: the parent directory's
/// name, or "<unknown>" when there is none or it is not valid UTF-8.
std::string scsi_device_name(std::string_view cache_type_path);

/// Reads every /sys/class/scsi_disk/*/cache_type in byte order of the disk
/// names; the first unreadable directory or file (a disk directory that
/// cannot be searched included) ends the scan with an error.
Result<std::vector<ScsiCacheMode>, Error> scan_cache_types();

/// Turns a scan result into the check's status and texts.
Verdict judge_cache_modes(const Result<std::vector<ScsiCacheMode>, Error>& scan);

/// Check "write_cache_check".
class CephWriteCacheCheck : public CheckBase {
 public:
  std::string_view id() const override { return "write_cache_check"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
