// A fix record read back for an undo: whatever parses renders to a record
// that parses to the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fix/record.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = corvane::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto record = corvane::parse_record(text);
  if (!record) return 0;
  auto again = corvane::parse_record(corvane::render_record(*record));
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
