/*
 * Plans the "firewall-ports" fix. First it detects a front end the fix may use: firewalld on
 * RHEL-family hosts or ufw on Debian-family hosts, and only when it is already running. Then it
 * opens each port that the check's listing lacks, once each and in the order first required.
 * Without a usable front end the plan is left to the operator, with the reason and the port list.
 * Changes only add ports; each carries the matching remove command as its undo.
 */
#include "fix/firewall_fix.h"

#include <fmt/format.h>

#include "platform.h"
#include "text.h"

namespace corvane {

FirewallFrontEnd probe_firewall_front_end(const FirewallFacts& facts) {
  using Kind = FirewallFrontEnd::Kind;
  switch (facts.family) {
    case OsFamily::Rhel: {
      // Only a successful exit whose trimmed output is exactly "running" counts. A stopped
      // firewalld is never started.
      auto out = platform().run({"firewall-cmd", "--state"});
      if (!out) return {Kind::None, "firewall-cmd cannot be run"};
      if (out->success() && trim(lossy_utf8(out->out)) == "running") return {Kind::Firewalld, ""};
      return {Kind::None, "firewalld is not running (the fix never starts a firewall)"};
    }
    case OsFamily::Debian: {
      auto lines = split_lines(facts.listing);
      // The front end is chosen from the first line of the check's own listing, so ufw is not
      // queried a second time.
      if (!lines.empty() && trim(lines.front()) == "Status: active") return {Kind::Ufw, ""};
      return {Kind::None, "ufw is not active or not installed (the fix never enables a firewall)"};
    }
    case OsFamily::Unknown:
      // An unknown family falls through to the bare-iptables reason below.
      break;
  }
  return {Kind::None, "the firewall is bare iptables or an unknown front end"};
}

CheckPlan plan_firewall(const FirewallFacts& facts, const FirewallFrontEnd& front_end) {
  Verdict verdict = judge_firewall(facts);
  CheckPlan plan{"firewall-ports", verdict.status, {}, std::nullopt, std::nullopt};
  if (verdict.status == Status::PASS) return plan;
  // One flag per port number removes repeats while keeping the first-required order: "6800, 22,
  // 6800" with 22 open yields just 6800.
  std::vector<bool> seen(65536);
  std::vector<Port> ports;
  for (Port p : missing_ports(facts.required, parse_open_ports(facts.family, facts.listing))) {
    if (seen[p]) continue;
    seen[p] = true;
    ports.push_back(p);
  }
  using Kind = FirewallFrontEnd::Kind;
  if (front_end.kind == Kind::None) {
    // For example: "firewall-cmd cannot be run: open 22, 3300 by hand. " followed by the check's
    // suggestion.
    plan.manual = front_end.why + ": open " + fmt::format("{}", fmt::join(ports, ", ")) + " by hand. " +
                  verdict.suggestion;
    return plan;
  }
  for (Port p : ports) {
    std::string port = fmt::format("{}/tcp", p);
    if (front_end.kind == Kind::Firewalld) {
      // firewalld gets two changes per port, one permanent and one runtime, so the port is open
      // now and after a restart without any reload.
      plan.changes.push_back({"allow the port permanently", "firewalld", "closed", port,
                              RunCommand{{"firewall-cmd", "--permanent", "--add-port=" + port},
                                         {"firewall-cmd", "--permanent", "--remove-port=" + port}}});
      plan.changes.push_back({"allow the port now", "firewalld", "closed", port,
                              RunCommand{{"firewall-cmd", "--add-port=" + port},
                                         {"firewall-cmd", "--remove-port=" + port}}});
    } else {
      // A single ufw rule covers both now and later. Its undo deletes that same rule.
      plan.changes.push_back({"allow the port", "ufw", "closed", port,
                              RunCommand{{"ufw", "allow", port}, {"ufw", "delete", "allow", port}}});
    }
  }
  return plan;
}

CheckPlan fix_firewall() {
  FirewallFacts facts = probe_firewall();
  return plan_firewall(facts, probe_firewall_front_end(facts));
}

}  // namespace corvane
