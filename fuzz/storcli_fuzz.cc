// storcli JSON: the document parse, the controller count, the firmware
// search and the version parse.

#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/hba_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)corvane::parse_semver3(raw);
  auto doc = corvane::parse_storcli_json(raw);
  if (!doc) return 0;
  (void)corvane::storcli_controller_count(*doc);
  if (auto fw = corvane::find_fw_version_anywhere(*doc)) (void)corvane::parse_semver3(*fw);
  return 0;
}
