#pragma once
// The fix of "firewall-ports": the missing ports are opened through the
// host's firewall front end, permanently and at run time; nothing is ever
// disabled, flushed or reloaded.

#include <string>

#include "checks/firewall_ports.h"
#include "fix/change.h"

namespace corvane {

/// The firewall front end the fix may add ports through.
struct FirewallFrontEnd {
  enum class Kind { Firewalld, Ufw, None };
  Kind kind = Kind::None;
  std::string why;  ///< for None: why no front end can be used
};

/// The front end of the check's family when it is running: firewalld by
/// `firewall-cmd --state`, ufw by its listing's "Status: active".
FirewallFrontEnd probe_firewall_front_end(const FirewallFacts& facts);

/// Plans from the check's facts: each missing port, once, through the front
/// end; without one, the operator's.
CheckPlan plan_firewall(const FirewallFacts& facts, const FirewallFrontEnd& front_end);

/// Probes the host as the check does, then the front end, and plans.
CheckPlan fix_firewall();

}  // namespace corvane
