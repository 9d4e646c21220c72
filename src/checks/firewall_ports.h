#pragma once
// The host firewall must let through every port a storage node needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_base.h"
#include "host_info.h"

namespace corvane {

/// A TCP/UDP port number; protocols are not told apart.
using Port = std::uint16_t;

/// Ports required when REQUIRED_FIREWALL_PORTS is not set.
inline const std::vector<Port> DEFAULT_REQUIRED_PORTS = {22, 3300, 6789, 6800, 6801, 6802, 6803};

/// Parses a port: optional "+", decimal digits only, at most 65535.
std::optional<Port> parse_port(std::string_view text);

/// Ports of a comma-separated list, each piece trimmed; unparsable pieces are skipped,
/// so an empty or wholly invalid value gives an empty list.
std::vector<Port> parse_required_ports(std::string_view value);

/// The required list for a REQUIRED_FIREWALL_PORTS value: the defaults when
/// unset or not valid Unicode, otherwise the parsed list.
std::vector<Port> required_ports_from(const EnvValue& value);

/// Open ports in `ufw status` output: the first word of each line, up to its first "/".
std::vector<Port> parse_ufw_ports(std::string_view text);

/// Open ports in `firewall-cmd --list-ports` output: each word, up to its first "/".
std::vector<Port> parse_firewalld_ports(std::string_view text);

/// Open ports in `iptables -L -n` output: ACCEPT or DROP rule lines of at least
/// four words, decided by their first "dpt:" word.
std::vector<Port> parse_iptables_ports(std::string_view text);

/// The listing command for a distribution family.
std::vector<std::string> firewall_listing_command(OsFamily family);

/// Parses the listing of the command firewall_listing_command(family) gives.
std::vector<Port> parse_open_ports(OsFamily family, std::string_view text);

/// Required ports not among the open ones, in required order, duplicates kept.
std::vector<Port> missing_ports(const std::vector<Port>& required, const std::vector<Port>& open);

/// What the probe found: the required ports, the distribution family and the firewall listing.
struct FirewallFacts {
  std::vector<Port> required;
  OsFamily family = OsFamily::Unknown;
  std::string listing;  ///< the listing command's trimmed output ("" when it cannot start)
};

/// Gathers the facts: REQUIRED_FIREWALL_PORTS, the family, then the family's listing.
FirewallFacts probe_firewall();

/// Decides the outcome from the facts.
Verdict judge_firewall(const FirewallFacts& facts);

/// Check "firewall-ports".
class FirewallPortsCheck : public CheckBase {
 public:
  std::string_view id() const override { return "firewall-ports"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
