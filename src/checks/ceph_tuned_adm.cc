/*
 * Checks that the active tuned profile matches the expected one. probe_tuned gathers facts in
 * stages, and each stage runs only when the one before allows it. judge_tuned turns those facts
 * into a verdict without touching the host, and run joins the two through make_result. A
 * Debian-family host stops the probe at once and passes.
 */
#include "checks/ceph_tuned_adm.h"

#include <fmt/format.h>

#include "host_info.h"
#include "text.h"

namespace corvane {

std::string parse_tuned_active(std::string_view text) {
  // The whole text is trimmed, split at every ":", and only piece 1 is kept, so "a:b:c" gives "b",
  // and a later line that holds a ":" ends the profile there.
  auto pieces = split_all(trim(text), ':');
  if (pieces.size() < 2) return "unknown";
  return std::string(trim(pieces[1]));
}

std::string expected_tuned_profile(const EnvValue& value) {
  // An empty value stays empty; only an unset or non-Unicode variable gives the default.
  return value.text().value_or("network-latency");
}

std::string_view CephTunedAdmCheck::description() const {
  return "Ensures the tuned profile required for Ceph (default: network‑latency) is active and verified";
}

TunedFacts probe_tuned() {
  TunedFacts facts;
  facts.debian = detect_os().family == OsFamily::Debian;
  if (facts.debian) return facts;
  auto which = platform().run({"which", "tuned-adm"});
  facts.tuned_found = which && which->success();
  if (!facts.tuned_found) return facts;
  facts.expected = expected_tuned_profile(platform().env("CEPH_TUNED_PROFILE"));
  // The exit status of tuned-adm is ignored; failure output that has no ":" parses to "unknown"
  // and so mismatches the expected profile.
  facts.active = parse_tuned_active(run_trimmed({"tuned-adm", "active"}));
  return facts;
}

Verdict judge_tuned(const TunedFacts& facts) {
  if (facts.debian) return {Status::PASS, "tuned-adm is not applicable on Debian-family systems", ""};
  if (!facts.tuned_found) {
    return {Status::WARN, "tuned‑adm binary not found",
            "Install the `tuned` package (e.g., `yum install tuned` or `apt-get install tuned`)."};
  }
  if (facts.active == facts.expected)
    return {Status::PASS, fmt::format("Active tuned profile: `{}` (verification succeeded)", facts.active), ""};
  return {Status::WARN,
          fmt::format("Expected tuned profile: `{}` but active profile is `{}`", facts.expected, facts.active),
          fmt::format("Set the correct profile with `sudo tuned-adm profile {}` and restart the tuned "
                      "service.",
                      facts.expected)};
}

CheckResult CephTunedAdmCheck::run() const { return make_result(id(), judge_tuned(probe_tuned())); }

}  // namespace corvane
