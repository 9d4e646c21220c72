#include "checks/ceph_tuned_adm.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view CephTunedAdmCheck::description() const {
  return "Ensures the tuned profile required for Ceph (default: network‑latency) is active and verified";
}

// Placeholder until the real check lands.
CheckResult CephTunedAdmCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
