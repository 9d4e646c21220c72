/*
 * Decides whether the installed "samba*" packages carry the "cvn" marker in their version. run()
 * gets the package list, judge_samba_packages splits it into marked and unmarked entries, and
 * render_packages formats whichever list the message shows.
 */
#include "checks/samba_version.h"

#include <fmt/format.h>

#include "text.h"

namespace corvane {

bool has_corvane_marker(std::string_view version) {
  // No non-ASCII letter lower-cases to "c", "v" or "n", so ASCII folding
  // finds exactly the markers full case folding would.
  return to_lower_ascii(version).find("cvn") != std::string::npos;
}

std::string render_packages(const std::vector<Package>& packages) {
  std::vector<std::string> shown;
  shown.reserve(packages.size());
  // Each pair is taken as name, then version; an empty version renders as "samba " with a trailing
  // space.
  for (const auto& [name, version] : packages) shown.push_back(name + " " + version);
  return join(shown, ", ");
}

Verdict judge_samba_packages(const std::vector<Package>& packages) {
  // An empty list passes before any count is taken, so no "0 of 0" message can appear.
  if (packages.empty())
    return {Status::PASS, "No Samba packages installed \u2014 skipping version check", ""};
  std::vector<Package> unmarked;
  // Input order is kept, so the FAIL text lists unmarked packages as they were listed; duplicates
  // count twice, e.g. two "samba 1" entries give "2 of 2".
  for (const auto& p : packages)
    if (!has_corvane_marker(p.second)) unmarked.push_back(p);
  if (unmarked.empty())
    return {Status::PASS,
            fmt::format("All {} Samba packages verified: {}", packages.size(), render_packages(packages)),
            ""};
  return {Status::FAIL,
          fmt::format("{} of {} Samba packages are NOT the Corvane build: {}", unmarked.size(),
                      packages.size(), render_packages(unmarked)),
          "Install the Corvane Samba packages from the corvane repository for all samba packages"};
}

std::string_view SambaVersionCheck::description() const {
  return "Verifies all installed Samba packages are the Corvane build (cvn in version)";
}

CheckResult SambaVersionCheck::run() const {
  return make_result(id(), judge_samba_packages(list_installed_packages("samba*")));
}

}  // namespace corvane
