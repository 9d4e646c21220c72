// Lossy UTF-8 decoding, trimming, splitting and the strict number parse.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = corvane::lossy_utf8(raw);
  // Three properties abort on failure: lossy output is valid UTF-8, valid input passes through
  // unchanged, and trimming twice equals trimming once; the other calls need only not crash.
  if (!corvane::is_valid_utf8(text)) std::abort();
  if (corvane::is_valid_utf8(raw) && text != raw) std::abort();
  std::string_view trimmed = corvane::trim(text);
  if (corvane::trim(trimmed) != trimmed) std::abort();
  for (auto line : corvane::split_lines(text)) (void)corvane::split_words(line);
  for (auto piece : corvane::split_all(text, ',')) (void)corvane::parse_unsigned(corvane::trim(piece), 65535);
  (void)corvane::parse_unsigned(raw, UINT64_MAX);
  (void)corvane::to_lower_unicode(text);
  return 0;
}
