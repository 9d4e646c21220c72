#pragma once
// Stand-in result for checks that are registered but not built yet.

#include "check_base.h"

namespace corvane {

/// WARN "not implemented yet" for a registered check that has no probe yet.
inline CheckResult placeholder_result(std::string_view id) {
  return make_result(id, Status::WARN, "not implemented yet", "");
}

}  // namespace corvane
