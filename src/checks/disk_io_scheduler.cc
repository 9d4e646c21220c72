#include "checks/disk_io_scheduler.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view DiskIoSchedulerCheck::description() const {
  return "Validates that each block device uses the correct I/O scheduler based on its type";
}

// Placeholder until the real check lands.
CheckResult DiskIoSchedulerCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
