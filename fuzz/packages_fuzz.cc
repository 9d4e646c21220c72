// dpkg-query and rpm listings.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_info.h"
#include "text.h"

// Both listing parsers get the same lossily decoded text; results are dropped, so only a crash or
// sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = corvane::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)corvane::parse_dpkg_lines(text);
  (void)corvane::parse_rpm_lines(text);
  return 0;
}
