/*
 * Reports which required ports the host firewall does not list as open. probe_firewall takes the
 * required list from REQUIRED_FIREWALL_PORTS or the defaults, detects the distribution family and
 * runs that family's listing command. judge_firewall parses the listing with the parser for the
 * same family and reports what is missing. firewall_listing_command and parse_open_ports must stay
 * paired case for case, since each parser understands only its own command's output.
 */
#include "checks/firewall_ports.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text.h"

namespace corvane {

std::optional<Port> parse_port(std::string_view text) {
  auto n = parse_unsigned(text, 65535);
  if (!n) return std::nullopt;
  // With the 65535 limit above, the narrowing cast cannot wrap.
  return static_cast<Port>(*n);
}

std::vector<Port> parse_required_ports(std::string_view value) {
  std::vector<Port> ports;
  for (auto piece : split_all(value, ','))
    if (auto p = parse_port(trim(piece))) ports.push_back(*p);
  return ports;
}

std::vector<Port> required_ports_from(const EnvValue& value) {
  auto text = value.text();
  // A value that is set but empty parses to no ports, so nothing is required and the check passes.
  if (!text) return DEFAULT_REQUIRED_PORTS;
  return parse_required_ports(*text);
}

namespace {

// The part of a word before its first "/", as a port.
std::optional<Port> port_before_slash(std::string_view word) {
  // With no "/", find gives npos and the whole word is parsed: "80/tcp" gives 80 and "22" gives
  // 22.
  return parse_port(word.substr(0, word.find('/')));
}

}  // namespace

std::vector<Port> parse_ufw_ports(std::string_view text) {
  std::vector<Port> ports;
  for (auto line : split_lines(text)) {
    auto words = split_words(line);
    if (words.empty()) continue;
    // Header lines such as "Status: active" fail to parse and are skipped; "22/tcp ALLOW Anywhere"
    // yields 22.
    if (auto p = port_before_slash(words.front())) ports.push_back(*p);
  }
  return ports;
}

std::vector<Port> parse_firewalld_ports(std::string_view text) {
  std::vector<Port> ports;
  for (auto word : split_words(text))
    if (auto p = port_before_slash(word)) ports.push_back(*p);
  return ports;
}

std::vector<Port> parse_iptables_ports(std::string_view text) {
  std::vector<Port> ports;
  for (auto line : split_lines(text)) {
    auto words = split_words(line);
    // Keeps rule lines only; chain headers start with "Chain" and the column header with "target".
    if (words.size() < 4 || (words.front() != "ACCEPT" && words.front() != "DROP")) continue;
    for (auto word : words) {
      if (!starts_with(word, "dpt:")) continue;
      if (auto p = parse_port(word.substr(4))) ports.push_back(*p);
      // Only the first "dpt:" word counts, even when its number fails to parse.
      break;
    }
  }
  return ports;
}

std::vector<std::string> firewall_listing_command(OsFamily family) {
  switch (family) {
    case OsFamily::Debian:
      return {"ufw", "status"};
    case OsFamily::Rhel:
      return {"firewall-cmd", "--list-ports"};
    case OsFamily::Unknown:
      break;
  }
  // Unknown, and any family not handled above, falls back to iptables.
  return {"iptables", "-L", "-n"};
}

std::vector<Port> parse_open_ports(OsFamily family, std::string_view text) {
  switch (family) {
    case OsFamily::Debian:
      return parse_ufw_ports(text);
    case OsFamily::Rhel:
      return parse_firewalld_ports(text);
    case OsFamily::Unknown:
      break;
  }
  return parse_iptables_ports(text);
}

std::vector<Port> missing_ports(const std::vector<Port>& required, const std::vector<Port>& open) {
  // A bit per possible port keeps this linear however long either list is.
  std::vector<bool> is_open(65536);
  for (Port p : open) is_open[p] = true;
  std::vector<Port> missing;
  for (Port p : required)
    if (!is_open[p]) missing.push_back(p);
  return missing;
}

std::string_view FirewallPortsCheck::description() const {
  return "Ensures required firewall ports are allowed";
}

FirewallFacts probe_firewall() {
  FirewallFacts facts;
  facts.required = required_ports_from(platform().env("REQUIRED_FIREWALL_PORTS"));
  facts.family = detect_os().family;
  // If the command cannot start the listing is empty, no port parses as open, and every required
  // port is reported missing.
  facts.listing = run_trimmed(firewall_listing_command(facts.family));
  return facts;
}

Verdict judge_firewall(const FirewallFacts& facts) {
  std::vector<Port> missing = missing_ports(facts.required, parse_open_ports(facts.family, facts.listing));
  if (missing.empty()) return {Status::PASS, "All required ports are open", ""};
  // For missing {6800, 6801} the output reads "Missing ports: 6800, 6801" and the suggestion uses
  // "--add-port=6800,6801/tcp".
  return {Status::WARN, fmt::format("Missing ports: {}", fmt::join(missing, ", ")),
          fmt::format("Open the missing ports via `firewall-cmd --add-port={}/tcp --permanent && firewall-cmd --reload`",
                      fmt::join(missing, ","))};
}

CheckResult FirewallPortsCheck::run() const { return make_result(id(), judge_firewall(probe_firewall())); }

}  // namespace corvane
