#include "checks/ceph_udev_write_cache.h"

#include <optional>
#include <string>

#include "text.h"

namespace corvane {

std::string_view CephUdevWriteCacheCheck::description() const {
  return "Ensures the udev rule that forces write‑through caching for SCSI disks is present.\n"
      "The rule should be located in either /etc/udev/rules.d/99-ceph-write-through.rules or "
      "/lib/udev/rules.d/99-ceph-write-through.rules and contain:\n"
      "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";
}

bool contains_write_through_rule(std::string_view text) {
  for (auto line : split_lines(text)) {
    if (trim(line) == CEPH_WRITE_THROUGH_RULE) return true;
  }
  return false;
}

CheckResult CephUdevWriteCacheCheck::run() const {
  // The first location that exists decides; a broken /etc file is not
  // rescued by a good one under /lib.
  std::optional<std::string> chosen;
  for (auto candidate : UDEV_RULE_PATHS) {
    std::string path(candidate);
    if (platform().stat(path)) {
      chosen = std::move(path);
      break;
    }
  }
  if (!chosen) {
    return make_result(id(), Status::WARN, "No udev rule file found for Ceph write‑through",
                       "Create /etc/udev/rules.d/99-ceph-write-through.rules (or the lib path) "
                       "with the required line");
  }

  auto text = platform().read_file(*chosen);
  if (!text) {
    return make_result(id(), Status::FAIL, "Failed to read udev rule file: cannot read " + *chosen,
                       "Ensure the audit process runs as a user that can read /etc/udev/rules.d");
  }
  if (!contains_write_through_rule(*text)) {
    return make_result(id(), Status::FAIL,
                       "Udev rule file " + *chosen + " exists but does not contain the required line",
                       "Edit the file so it contains:\n" + std::string(CEPH_WRITE_THROUGH_RULE));
  }
  return make_result(id(), Status::PASS, "Udev rule found and correctly configured at " + *chosen,
                     "");
}

}  // namespace corvane
