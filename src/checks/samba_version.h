#pragma once
// Samba packages must be the Corvane build, recognised by "cvn" in the version.

#include <string>
#include <string_view>
#include <vector>

#include "check_base.h"
#include "host_info.h"

namespace corvane {

/// True when the version, lower-cased, contains the Corvane build marker "cvn".
bool has_corvane_marker(std::string_view version);

/// Each package as "name version", joined by ", " in list order.
std::string render_packages(const std::vector<Package>& packages);

/// Decides the outcome for the installed "samba*" packages as the package tool listed them.
Verdict judge_samba_packages(const std::vector<Package>& packages);

/// Check "samba-version".
class SambaVersionCheck : public CheckBase {
 public:
  std::string_view id() const override { return "samba-version"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
