// /sys/block queue files: scheduler and rotational.

#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/disk_io_scheduler.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!corvane::is_valid_utf8(raw)) return 0;  // such files are unreadable to the check
  (void)corvane::active_scheduler(raw);
  (void)corvane::expected_scsi_scheduler(raw);
  (void)corvane::classify_block_device(raw);
  return 0;
}
