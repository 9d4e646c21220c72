#include "checks/ctdb_rados_helper.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view CtdbRadosHelperCheck::description() const {
  return "Verifies the CTDB Ceph RADOS mutex helper is present and executable when configured";
}

// Placeholder until the real check lands.
CheckResult CtdbRadosHelperCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
