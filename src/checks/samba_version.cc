#include "checks/samba_version.h"

#include "checks/placeholder.h"

namespace corvane {

std::string_view SambaVersionCheck::description() const {
  return "Verifies all installed Samba packages are the Corvane build (cvn in version)";
}

// Placeholder until the real check lands.
CheckResult SambaVersionCheck::run() const { return placeholder_result(id()); }

}  // namespace corvane
