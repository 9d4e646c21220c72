/*
 * Decides whether the fix may switch network time on for the ntp-sync check. probe_ntp_fix finds
 * the installed synchronisation units and asks timedatectl for its NTP setting. plan_ntp combines
 * these facts with the check's verdict. It plans a single timedatectl command, with its undo, only
 * when the clock is unsynchronised, timedatectl ran, a unit is installed and network time is known
 * to be off; every other non-passing case becomes a note for the operator. fix_ntp runs the
 * check's probe first, then this file's probe.
 */
#include "fix/ntp_fix.h"

#include <algorithm>

#include "platform.h"
#include "text.h"

namespace corvane {

// Units are collected directory by directory, each directory in the order of NTP_SERVICE_UNITS. A
// unit found in a later directory is skipped, so it keeps the position of its first find.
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
  // If the program cannot be started, ntp_on stays absent and only the reason is kept.
  auto out = platform().run({"timedatectl", "show", "-p", "NTP", "--value"});
  if (!out) {
    more.ntp_unknown = "timedatectl cannot be started: " + out.error().message();
    return more;
  }
  std::string text = lossy_utf8(out->out);
  auto value = trim(text);
  // Only a successful run printing exactly yes or no, after trimming, settles ntp_on; any other
  // answer leaves it absent.
  if (out->success() && value == "yes") more.ntp_on = true;
  if (out->success() && value == "no") more.ntp_on = false;
  // The reason is the first trimmed line of stderr if there is one, otherwise the trimmed stdout;
  // a stdout of "maybe\n" with an empty stderr gives: it printed "maybe".
  if (!more.ntp_on) {
    std::string err = lossy_utf8(out->err);
    auto lines = split_lines(err);
    std::string_view first = lines.empty() ? std::string_view() : trim(lines.front());
    more.ntp_unknown = !first.empty() ? std::string(first) : "it printed \"" + std::string(value) + "\"";
  }
  return more;
}

// Each early return below leaves the plan without changes, so only the last path proposes one.
CheckPlan plan_ntp(const std::optional<std::string>& timedatectl_out, const NtpFixFacts& more) {
  Verdict verdict = judge_ntp_sync(timedatectl_out);
  CheckPlan plan{"ntp-sync", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  // An absent output means the check itself could not run timedatectl.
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
  // This comparison holds only when ntp_on is present and true; an absent value falls through to
  // the next test.
  if (more.ntp_on == true) {
    plan.manual = "network time is already switched on (" + join(more.services, ", ") +
                  " installed) but the clock is not synchronised: check the service and its time servers";
    return plan;
  }
  // Switching it off again is the undo only when it is known to be off now.
  if (!more.ntp_on) {
    plan.manual = "timedatectl does not say whether network time is on (" + more.ntp_unknown +
                  "), so switching it on could not be undone. " + verdict.suggestion;
    return plan;
  }
  // The recorded from and to name the state before and after, and the undo command switches
  // network time off again.
  plan.changes.push_back({"switch network time on (synchronising may take some minutes)", "timedatectl", "off",
                          "on (" + join(more.services, ", ") + " installed)",
                          RunCommand{{"timedatectl", "set-ntp", "true"}, {"timedatectl", "set-ntp", "false"}}});
  return plan;
}

CheckPlan fix_ntp() {
  auto out = probe_timedatectl();
  return plan_ntp(out, probe_ntp_fix());
}

}  // namespace corvane
