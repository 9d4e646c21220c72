#include "checks/selinux_status.h"

#include <fmt/format.h>

#include "host_info.h"
#include "text.h"

namespace corvane {

std::string parse_sestatus_mode(std::string_view text) {
  for (auto line : split_lines(text)) {
    if (!starts_with(to_lower_ascii(line.substr(0, 13)), "current mode:")) continue;
    auto first = line.find(':');
    auto rest = line.substr(first + 1);
    return std::string(trim(rest.substr(0, rest.find(':'))));
  }
  return {};
}

std::string_view SelinuxStatusCheck::description() const {
  return "Ensures SELinux is enabled and set to Enforcing mode";
}

CheckResult SelinuxStatusCheck::run() const {
  if (detect_os().family == OsFamily::Debian)
    return make_result(id(), Status::PASS, "SELinux check not applicable on Debian-family systems", "");

  std::string mode = run_trimmed({"getenforce"});
  if (mode.empty()) mode = parse_sestatus_mode(run_trimmed({"sestatus"}));
  mode = to_lower_ascii(mode);

  if (mode == "enforcing") return make_result(id(), Status::PASS, "SELinux mode is Enforcing", "");
  if (mode.empty())
    return make_result(
        id(), Status::WARN, "SELinux status could not be determined",
        "Install and enable SELinux (e.g., `yum install selinux-policy-targeted && setenforce 1`).");
  return make_result(id(), Status::WARN, fmt::format("SELinux mode is `{}`", mode),
                     "Set SELinux to Enforcing mode (e.g., `setenforce 1`).");
}

}  // namespace corvane
