#pragma once
// The tuned profile Ceph needs must be active; Debian-family hosts do not use tuned.

#include <optional>
#include <string>
#include <string_view>

#include "check_base.h"
#include "platform.h"

namespace corvane {

/// Active profile from `tuned-adm active` output: the trimmed text between the first and the next ":", else "unknown".
std::string parse_tuned_active(std::string_view text);

/// Expected profile from `CEPH_TUNED_PROFILE`, exactly as set; "network-latency" when unset or not Unicode.
std::string expected_tuned_profile(const EnvValue& value);

/// What the probe found; later facts are gathered only when the earlier ones ask for them.
struct TunedFacts {
  bool debian = false;     ///< a Debian-family host: nothing else is probed
  bool tuned_found = false;  ///< `which tuned-adm` succeeded
  std::string expected;    ///< the required profile (when tuned was found)
  std::string active;      ///< the active profile (when tuned was found)
};

/// Gathers the facts: distribution, then `which tuned-adm`, then the profiles.
TunedFacts probe_tuned();

/// Decides the outcome from the facts.
Verdict judge_tuned(const TunedFacts& facts);

/// Check "ceph-tuned-adm".
class CephTunedAdmCheck : public CheckBase {
 public:
  std::string_view id() const override { return "ceph-tuned-adm"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
