#pragma once
// A udev rule must force write-through caching on every SCSI disk as it appears.

#include <optional>
#include <string>
#include <string_view>

#include "check_base.h"
#include "platform.h"
#include "result.h"

namespace corvane {

/// The rule line the udev rule file must hold, compared after trimming.
inline constexpr std::string_view CEPH_WRITE_THROUGH_RULE =
    "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";

/// Where the rule file may live, in the order they are looked at.
inline constexpr std::string_view UDEV_RULE_PATHS[] = {
    "/etc/udev/rules.d/99-ceph-write-through.rules",
    "/lib/udev/rules.d/99-ceph-write-through.rules",
};

/// True when some line of the text, trimmed, equals the required rule line.
bool contains_write_through_rule(std::string_view text);

/// What the probe found: the first rule file that exists, and its text.
struct UdevRuleFacts {
  std::optional<std::string> path;                    ///< absent when no candidate exists
  Result<std::string, IoError> text = std::string();  ///< the read of path, when there is one
};

/// Finds the first existing rule file and reads it.
UdevRuleFacts probe_udev_rule();

/// Decides the outcome from the facts.
Verdict judge_udev_rule(const UdevRuleFacts& facts);

/// Check "udev_write_cache_check".
class CephUdevWriteCacheCheck : public CheckBase {
 public:
  std::string_view id() const override { return "udev_write_cache_check"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
