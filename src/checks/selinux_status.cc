/*
 * Decides whether SELinux is enforcing. probe_selinux gathers the distribution family and a mode,
 * taken from getenforce or, failing that, from sestatus. judge_selinux turns those facts into a
 * verdict, which lets the probing and the decision be tested apart.
 */
#include "checks/selinux_status.h"

#include <fmt/format.h>

#include "host_info.h"
#include "text.h"

namespace corvane {

std::string parse_sestatus_mode(std::string_view text) {
  for (auto line : split_lines(text)) {
    // Only the first 13 bytes, the length of "current mode:", are lower-cased; an indented line or
    // one with a non-ASCII letter in that span never matches.
    if (!starts_with(to_lower_ascii(line.substr(0, 13)), "current mode:")) continue;
    auto first = line.find(':');
    // A matching prefix guarantees a colon, so first is never npos here; e.g. "Current mode:
    // enforcing: since boot" yields "enforcing".
    auto rest = line.substr(first + 1);
    return std::string(trim(rest.substr(0, rest.find(':'))));
  }
  return {};
}

std::string_view SelinuxStatusCheck::description() const {
  return "Ensures SELinux is enabled and set to Enforcing mode";
}

SelinuxFacts probe_selinux() {
  SelinuxFacts facts;
  facts.debian = detect_os().family == OsFamily::Debian;
  // Debian-family hosts return here, before any command runs, with mode left empty.
  if (facts.debian) return facts;
  std::string mode = run_trimmed({"getenforce"});
  // Output that is empty after trimming (program missing, silent, whitespace only or unable to
  // start) falls back to sestatus.
  if (mode.empty()) mode = parse_sestatus_mode(run_trimmed({"sestatus"}));
  // Only ASCII letters are folded, so "ENFORCING" matches "enforcing" in judge_selinux, but a
  // non-ASCII capital stays as printed.
  facts.mode = to_lower_ascii(mode);
  return facts;
}

Verdict judge_selinux(const SelinuxFacts& facts) {
  if (facts.debian) return {Status::PASS, "SELinux check not applicable on Debian-family systems", ""};
  if (facts.mode == "enforcing") return {Status::PASS, "SELinux mode is Enforcing", ""};
  if (facts.mode.empty())
    return {Status::WARN, "SELinux status could not be determined",
            "Install and enable SELinux (e.g., `yum install selinux-policy-targeted && setenforce 1`)."};
  return {Status::WARN, fmt::format("SELinux mode is `{}`", facts.mode),
          "Set SELinux to Enforcing mode (e.g., `setenforce 1`)."};
}

CheckResult SelinuxStatusCheck::run() const { return make_result(id(), judge_selinux(probe_selinux())); }

}  // namespace corvane
