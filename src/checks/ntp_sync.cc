/*
 * Reports whether the clock is NTP-synchronized by running timedatectl for the NTPSynchronized
 * property. No result from the command is judged like an unsynced clock.
 */
#include "checks/ntp_sync.h"

#include "text.h"

namespace corvane {

std::string_view NtpSyncCheck::description() const {
  return "Ensures system clock is synchronized via NTP/Chrony";
}

std::optional<std::string> probe_timedatectl() {
  auto out = platform().run({"timedatectl", "show", "-p", "NTPSynchronized"});
  if (!out) return std::nullopt;
  return std::move(out->out);
}

Verdict judge_ntp_sync(const std::optional<std::string>& timedatectl_out) {
  // A substring match: output "NTPSynchronized=yes" passes, while "no" or nullopt warns.
  bool synced = timedatectl_out && trim(lossy_utf8(*timedatectl_out)).find("yes") != std::string_view::npos;
  if (synced) return {Status::PASS, "NTP synchronization is active", ""};
  return {Status::WARN, "System clock is not synchronized", "Install and start `chrony` or `ntpd` to enable time sync"};
}

CheckResult NtpSyncCheck::run() const { return make_result(id(), judge_ntp_sync(probe_timedatectl())); }

}  // namespace corvane
