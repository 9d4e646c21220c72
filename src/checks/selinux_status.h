#pragma once
// SELinux must be enabled and enforcing; Debian-family hosts do not use it.

#include <string>
#include <string_view>

#include "check_base.h"

namespace corvane {

/// The mode from `sestatus` output: on the first line whose lower-cased form
/// begins with "current mode:", the trimmed text between its first ":" and the
/// next ":" (or the line end); empty when there is no such line.
std::string parse_sestatus_mode(std::string_view text);

/// What the probe found: the family, and the lower-cased mode ("" when unknown).
struct SelinuxFacts {
  bool debian = false;  ///< a Debian-family host: nothing else is probed
  std::string mode;     ///< from getenforce, else from sestatus
};

/// Gathers the facts: distribution, then getenforce, then sestatus when getenforce said nothing.
SelinuxFacts probe_selinux();

/// Decides the outcome from the facts.
Verdict judge_selinux(const SelinuxFacts& facts);

/// Check "selinux-status".
class SelinuxStatusCheck : public CheckBase {
 public:
  std::string_view id() const override { return "selinux-status"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
