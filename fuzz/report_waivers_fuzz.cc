// corvane-report's waiver file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "report/input/waivers.h"

// Raw bytes, not decoded, go to the waiver parser; only a crash or sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvane::report::parse_waivers(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
