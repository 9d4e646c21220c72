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

/// Check "selinux-status".
class SelinuxStatusCheck : public CheckBase {
 public:
  std::string_view id() const override { return "selinux-status"; }
  std::string_view description() const override;
  CheckResult run() const override;
};

}  // namespace corvane
