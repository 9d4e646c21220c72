#pragma once
// CPU boost (turbo) should be supported and switched on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "check_base.h"
#include "result.h"

namespace corvane {

/// Why the CPU boost state could not be determined.
struct CpuBoostError {
  /// The state could not be worked out at all.
  struct ParseError {
    std::string message;  ///< what went wrong
  };
  /// A boost switch exists but reading it failed.
  struct CommandFailed {
    std::optional<std::int32_t> code;  ///< exit code; absent for file reads
    std::string stderr;                ///< the failure's text
  };
  std::variant<ParseError, CommandFailed> error;  ///< which failure, with its details
};

/// Text in double quotes with `"` and `\` escaped, \n \t \r as such and other control characters as \u{hex}.
std::string debug_quote(std::string_view text);

/// Diagnostic form: ParseError("…") or CommandFailed { code: None, stderr: "…" }.
std::string render_cpu_boost_error(const CpuBoostError& error);

/// Boost state from the intel_pstate `no_turbo` text: active exactly when it trims to "0".
bool boost_active_from_no_turbo(std::string_view text);

/// Boost state from the cpufreq `boost` text: active exactly when it trims to "1".
bool boost_active_from_boost(std::string_view text);

/// A boost switch of the running kernel: its file, how its text reads and
/// what its file holds when boost is on.
struct BoostSwitch {
  std::string_view path;
  bool (*active)(std::string_view text);
  std::string_view on;
};

/// The switch in use: intel_pstate's no_turbo when its metadata reads, else
/// cpufreq's boost when that does; none otherwise.
const BoostSwitch* find_boost_switch();

/// Reads the boost switch of the running kernel: no_turbo when present, else boost.
Result<bool, CpuBoostError> probe_cpu_boost();

/// Decides the outcome from the probed boost state.
Verdict judge_cpu_boost(const Result<bool, CpuBoostError>& boost);

/// Check "cpu-tuning".
class CpuTuningCheck : public CheckBase {
 public:
  std::string_view id() const override { return "cpu-tuning"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
