/*
 * Reads the CPU boost state from whichever kernel switch exists and turns it into PASS or WARN;
 * this check never returns FAIL. find_boost_switch stats intel_pstate's no_turbo first, then
 * cpufreq's boost. probe_cpu_boost reads the chosen file and interprets it through that switch's
 * function. Failures become a CpuBoostError, which render_cpu_boost_error prints in a quoted
 * diagnostic form built on debug_quote.
 */
#include "checks/cpu_tuning.h"

#include <fmt/format.h>

#include "platform.h"
#include "text.h"

namespace corvane {
namespace {

constexpr const char* kNoTurboPath = "/sys/devices/system/cpu/intel_pstate/no_turbo";
constexpr const char* kBoostPath = "/sys/devices/system/cpu/cpufreq/boost";

}  // namespace

// Walks the input byte by byte. The five named escapes are handled first, then C0 controls and DEL
// as hex, then C1 controls as two-byte pairs. Every other byte is copied unchanged, so printable
// UTF-8 such as "é" passes through intact.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (b < 0x20 || b == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", b);
    } else if (b == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are two bytes in UTF-8.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '"';
  return out;
}

std::string render_cpu_boost_error(const CpuBoostError& error) {
  if (const auto* parse = std::get_if<CpuBoostError::ParseError>(&error.error))
    return "ParseError(" + debug_quote(parse->message) + ")";
  const auto& failed = std::get<CpuBoostError::CommandFailed>(error.error);
  // An absent code prints "None"; a code of -1 prints "Some(-1)".
  std::string code = failed.code ? fmt::format("Some({})", *failed.code) : "None";
  return "CommandFailed { code: " + code + ", stderr: " + debug_quote(failed.stderr) + " }";
}

// Exact match after trimming, so "  0 \n" is active but "00" and "0 1" are not.
bool boost_active_from_no_turbo(std::string_view text) { return trim(text) == "0"; }

bool boost_active_from_boost(std::string_view text) { return trim(text) == "1"; }

const BoostSwitch* find_boost_switch() {
  // intel_pstate's switch wins when present; its meaning is inverted.
  static constexpr BoostSwitch switches[] = {{kNoTurboPath, boost_active_from_no_turbo, "0"},
                                             {kBoostPath, boost_active_from_boost, "1"}};
  // Only metadata is tested here. A stat that fails counts as absent and moves on to the next
  // switch, but the first switch that stats wins even if reading it then fails.
  for (const auto& s : switches)
    if (platform().stat(std::string(s.path))) return &s;
  return nullptr;
}

Result<bool, CpuBoostError> probe_cpu_boost() {
  const BoostSwitch* s = find_boost_switch();
  if (s == nullptr) return CpuBoostError{CpuBoostError::ParseError{"Unable to retrieve boost state"}};
  auto text = platform().read_file(std::string(s->path));
  // A read failure carries the OS message and no exit code.
  if (!text) return CpuBoostError{CpuBoostError::CommandFailed{std::nullopt, text.error().message()}};
  return s->active(*text);
}

std::string_view CpuTuningCheck::description() const {
  return "Ensures that CPU tuning follows Ceph recommendations";
}

Verdict judge_cpu_boost(const Result<bool, CpuBoostError>& boost) {
  // Errors warn with an empty suggestion instead of failing the check.
  if (!boost) return {Status::WARN, "CPU boost state: error: " + render_cpu_boost_error(boost.error()), ""};
  if (*boost) return {Status::PASS, "CPU boost state: supported & active", ""};
  return {Status::WARN, "CPU boost state: supported but NOT active",
          "Boost is supported but disabled – enable it for best performance or "
          "explicitly disable if not desired."};
}

CheckResult CpuTuningCheck::run() const { return make_result(id(), judge_cpu_boost(probe_cpu_boost())); }

}  // namespace corvane
