// The current-mode line of sestatus.

#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/selinux_status.h"
#include "text.h"

// The mode parser gets the lossily decoded, trimmed text; its result is dropped, so only crashes
// count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = corvane::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)corvane::parse_sestatus_mode(corvane::trim(text));
  return 0;
}
