// Numbers from the environment and from /proc: the strict unsigned parse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "checks/hugepages.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto wide = corvane::parse_unsigned(raw, UINT64_MAX);
  auto narrow = corvane::parse_unsigned(raw, 65535);
  // A value that fits the narrow range parses the same in the wide one.
  if (narrow && (!wide || *wide != *narrow)) std::abort();
  (void)corvane::parse_hugepage_count(raw);
  if (corvane::is_valid_utf8(raw)) (void)corvane::parse_nr_hugepages(raw);
  return 0;
}
