#pragma once
// Swap must be off: no active swap device and no swap entry in /etc/fstab.

#include <string>
#include <string_view>
#include <vector>

#include "check_base.h"

namespace corvane {

/// Device names from trimmed `swapon --noheadings --show=NAME` output: one per non-blank line.
std::vector<std::string> parse_swapon_names(std::string_view text);

/// Device names from /proc/swaps: the first word of every line after the header.
std::vector<std::string> parse_proc_swaps(std::string_view text);

/// True when an /etc/fstab line (without its line end) is no comment and its third field is "swap".
bool fstab_line_is_swap(std::string_view line);

/// True when an /etc/fstab text holds a line that `fstab_line_is_swap`.
bool parse_fstab_has_swap(std::string_view text);

/// What the probe found: the active swap devices and whether /etc/fstab has a swap entry.
struct SwapFacts {
  std::vector<std::string> devices;
  bool in_fstab = false;
};

/// Gathers the facts: swapon's listing (else /proc/swaps), then /etc/fstab.
SwapFacts probe_swap();

/// Decides the outcome from the facts.
Verdict judge_swap(const SwapFacts& facts);

/// Check "swap-off".
class SwapOffCheck : public CheckBase {
 public:
  std::string_view id() const override { return "swap-off"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
