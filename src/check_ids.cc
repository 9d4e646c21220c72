#include "check_ids.h"

#include <algorithm>

namespace corvane {

const std::vector<std::string>& CHECK_IDS() {
  // Function-local statics are initialised once, thread-safely.
  static const std::vector<std::string> ids(kCheckIds.begin(), kCheckIds.end());
  return ids;
}

bool is_check_id(std::string_view id) { return std::find(kCheckIds.begin(), kCheckIds.end(), id) != kCheckIds.end(); }

}  // namespace corvane
