#include "checks/ceph_write_cache.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view CephWriteCacheCheck::description() const {
  return "Objective:\n"
      "\n"
      "    For our Ceph cluster solutions, we have seen a substantial increase in performance on HDDs "
      "when disabling the write cache.\n"
      "    Ceph uses fsync calls, which means the system will force the system to immediately write "
      "the data from the buffer cache to the disk to ensure the data is consistent on system crashes "
      "or power losses. HDDs do not have enough power stored on their capacitors to ensure all data "
      "is flushed from the write cache if there is sudden power loss.\n"
      "\n"
      "Prerequisites:\n"
      "\n"
      "    Ceph cluster storage node access.\n"
      "\n";
}

// Placeholder until the real check lands.
CheckResult CephWriteCacheCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
