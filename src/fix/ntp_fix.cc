#include "fix/ntp_fix.h"

#include <algorithm>

#include "platform.h"
#include "text.h"

namespace corvane {

NtpFixFacts probe_ntp_fix() {
  NtpFixFacts more;
  for (auto dir : SYSTEMD_UNIT_DIRS) {
    for (auto unit : NTP_SERVICE_UNITS) {
      // A masked unit is a link to /dev/null: only a regular file counts.
      auto meta = platform().stat(std::string(dir) + "/" + std::string(unit));
      if (!meta || !meta->is_regular()) continue;
      if (std::find(more.services.begin(), more.services.end(), unit) == more.services.end())
        more.services.emplace_back(unit);
    }
  }
  auto out = platform().run({"timedatectl", "show", "-p", "NTP", "--value"});
  if (out && out->success()) {
    std::string text = lossy_utf8(out->out);
    auto value = trim(text);
    if (value == "yes") more.ntp_on = true;
    if (value == "no") more.ntp_on = false;
  }
  return more;
}

CheckPlan plan_ntp(const std::optional<std::string>& timedatectl_out, const NtpFixFacts& more) {
  Verdict verdict = judge_ntp_sync(timedatectl_out);
  CheckPlan plan{"ntp-sync", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  if (!timedatectl_out) {
    plan.manual = "timedatectl cannot be run here, so network time cannot be switched on by the fix. " +
                  verdict.suggestion;
    return plan;
  }
  if (more.services.empty()) {
    plan.manual = "no time synchronisation service is installed (packages are never installed by the fix). " +
                  verdict.suggestion;
    return plan;
  }
  if (more.ntp_on == true) {
    plan.manual = "network time is already switched on (" + join(more.services, ", ") +
                  " installed) but the clock is not synchronised: check the service and its time servers";
    return plan;
  }
  // Switching it off again is the undo only when it is known to be off now.
  std::vector<std::string> undo;
  if (more.ntp_on) undo = {"timedatectl", "set-ntp", "false"};
  plan.changes.push_back({"switch network time on (synchronising may take some minutes)", "timedatectl",
                          more.ntp_on ? "off" : "unknown", "on (" + join(more.services, ", ") + " installed)",
                          RunCommand{{"timedatectl", "set-ntp", "true"}, std::move(undo)}});
  return plan;
}

CheckPlan fix_ntp() {
  auto out = probe_timedatectl();
  return plan_ntp(out, probe_ntp_fix());
}

}  // namespace corvane
