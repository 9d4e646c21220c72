#include "checks/ceph_udev_write_cache.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view CephUdevWriteCacheCheck::description() const {
  return "Ensures the udev rule that forces write‑through caching for SCSI disks is present.\n"
      "The rule should be located in either /etc/udev/rules.d/99-ceph-write-through.rules or "
      "/lib/udev/rules.d/99-ceph-write-through.rules and contain:\n"
      "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";
}

// Placeholder until the real check lands.
CheckResult CephUdevWriteCacheCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
