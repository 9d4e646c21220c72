#include "checks/hugepages.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view HugepagesCheck::description() const {
  return "Ensures the required number of hugepages is allocated";
}

// Placeholder until the real check lands.
CheckResult HugepagesCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
