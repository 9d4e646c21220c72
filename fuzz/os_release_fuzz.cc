// /etc/os-release parsing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_info.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (!corvane::is_valid_utf8(raw)) return 0;  // the file is read as UTF-8 or not at all
  (void)corvane::parse_os_release(raw);
  return 0;
}
