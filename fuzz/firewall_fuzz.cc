// ufw, firewall-cmd and iptables listings, and the required-ports list.

#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/firewall_ports.h"
#include "text.h"

// Results are not checked: a crash or sanitizer report in any parser, or in missing_ports, fails
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = corvane::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string_view listing = corvane::trim(text);
  // The three listing parsers get the trimmed text and their ports are pooled; the required-ports
  // parser gets the untrimmed text.
  auto open = corvane::parse_ufw_ports(listing);
  auto more = corvane::parse_firewalld_ports(listing);
  open.insert(open.end(), more.begin(), more.end());
  more = corvane::parse_iptables_ports(listing);
  open.insert(open.end(), more.begin(), more.end());
  (void)corvane::missing_ports(corvane::parse_required_ports(text), open);
  return 0;
}
