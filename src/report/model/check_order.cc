/*
 * Orders check ids: those in CHECK_IDS() come first, in that list's order, then the rest sorted;
 * duplicates collapse to one.
 */
#include "report/model/check_order.h"

#include <set>

#include "check_ids.h"

namespace corvane::report {

std::vector<std::string> order_checks(const std::vector<std::string>& ids) {
  std::set<std::string> seen(ids.begin(), ids.end());
  std::vector<std::string> out;
  for (const auto& id : CHECK_IDS())
    if (seen.erase(id) != 0) out.push_back(id);
  out.insert(out.end(), seen.begin(), seen.end());
  return out;
}

}  // namespace corvane::report
