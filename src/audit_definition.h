#pragma once
// The three audit groups.

#include <string_view>
#include <vector>

#include "check_base.h"

namespace corvane {

/// A named, ordered list of checks.
struct CheckGroup {
  std::string_view name;
  CheckList checks;

  /// A new list of the groups "ceph", "proxmox-ceph", "samba", with fresh checks.
  static std::vector<CheckGroup> all();
};

}  // namespace corvane
