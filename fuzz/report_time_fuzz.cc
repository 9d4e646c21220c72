// The times corvane-report reads: a time it accepts is written back as the
// same instant, within the years it accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/input/time_parse.h"
#include "utc_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::report::parse_date(text);
  (void)corvane::report::parse_run_name(text);
  auto t = corvane::report::parse_utc_time(text);
  if (!t) return 0;
  if (t->seconds < 0 || t->seconds >= 253402300800 || t->nanos >= 1000000000) std::abort();
  auto again = corvane::report::parse_utc_time(corvane::format_rfc3339(*t, "Z"));
  if (!again || *again != *t) std::abort();
  return 0;
}
