#pragma once
// The number of reserved hugepages must reach the target set in DESIRED_HUGEPAGES.

#include <cstdint>
#include <string_view>

#include "check_base.h"
#include "platform.h"

namespace corvane {

/// A page count: an optional "+" and decimal digits within 64 bits, taken as is; 0 otherwise.
std::uint64_t parse_hugepage_count(std::string_view text);

/// The target from `DESIRED_HUGEPAGES`: 0 when unset, not Unicode or not a plain count.
std::uint64_t desired_hugepages(const EnvValue& value);

/// The reservation from the text of /proc/sys/vm/nr_hugepages, trimmed; 0 when unparsable.
std::uint64_t parse_nr_hugepages(std::string_view text);

/// What the probe found: the target (0: none) and the current reservation.
struct HugepageFacts {
  std::uint64_t desired = 0;
  std::uint64_t allocated = 0;
};

/// Gathers the facts: DESIRED_HUGEPAGES, then /proc/sys/vm/nr_hugepages (0 when unreadable).
HugepageFacts probe_hugepages();

/// Decides the outcome from the facts.
Verdict judge_hugepages(const HugepageFacts& facts);

/// Check "hugepages".
class HugepagesCheck : public CheckBase {
 public:
  std::string_view id() const override { return "hugepages"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
