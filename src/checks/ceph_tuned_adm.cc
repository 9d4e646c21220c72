#include "checks/ceph_tuned_adm.h"

#include <fmt/format.h>

#include "host_info.h"
#include "text.h"

namespace corvane {

std::string parse_tuned_active(std::string_view text) {
  auto pieces = split_all(trim(text), ':');
  if (pieces.size() < 2) return "unknown";
  return std::string(trim(pieces[1]));
}

std::string expected_tuned_profile(const EnvValue& value) {
  return value.text().value_or("network-latency");
}

std::string_view CephTunedAdmCheck::description() const {
  return "Ensures the tuned profile required for Ceph (default: network‑latency) is active and verified";
}

CheckResult CephTunedAdmCheck::run() const {
  if (detect_os().family == OsFamily::Debian) {
    return make_result(id(), Status::PASS, "tuned-adm is not applicable on Debian-family systems",
                       "");
  }
  auto which = platform().run({"which", "tuned-adm"});
  if (!which || !which->success()) {
    return make_result(
        id(), Status::WARN, "tuned‑adm binary not found",
        "Install the `tuned` package (e.g., `yum install tuned` or `apt-get install tuned`).");
  }
  std::string expected = expected_tuned_profile(platform().env("CEPH_TUNED_PROFILE"));
  std::string active = parse_tuned_active(run_trimmed({"tuned-adm", "active"}));
  if (active == expected) {
    return make_result(id(), Status::PASS,
                       fmt::format("Active tuned profile: `{}` (verification succeeded)", active), "");
  }
  return make_result(
      id(), Status::WARN,
      fmt::format("Expected tuned profile: `{}` but active profile is `{}`", expected, active),
      fmt::format("Set the correct profile with `sudo tuned-adm profile {}` and restart the tuned "
                  "service.",
                  expected));
}

}  // namespace corvane
