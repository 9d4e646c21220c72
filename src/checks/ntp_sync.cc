#include "checks/ntp_sync.h"

#include "text.h"

namespace corvane {

std::string_view NtpSyncCheck::description() const {
  return "Ensures system clock is synchronized via NTP/Chrony";
}

CheckResult NtpSyncCheck::run() const {
  auto out = platform().run({"timedatectl", "show", "-p", "NTPSynchronized"});
  bool synced = out && trim(lossy_utf8(out->out)).find("yes") != std::string_view::npos;
  if (synced) return make_result(id(), Status::PASS, "NTP synchronization is active", "");
  return make_result(id(), Status::WARN, "System clock is not synchronized",
                     "Install and start `chrony` or `ntpd` to enable time sync");
}

}  // namespace corvane
