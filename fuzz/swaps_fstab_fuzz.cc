// swapon output, /proc/swaps and /etc/fstab.

#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/swap_off.h"
#include "text.h"

// The swapon parser gets the trimmed text, the /proc/swaps and fstab parsers the untrimmed text;
// all results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = corvane::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)corvane::parse_swapon_names(corvane::trim(text));
  (void)corvane::parse_proc_swaps(text);
  (void)corvane::parse_fstab_has_swap(text);
  return 0;
}
