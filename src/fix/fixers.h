#pragma once
// Which checks have a fix and how each is planned on this host, and which
// checks a group name brings to a fix.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fix/change.h"

namespace corvane {

/// A check's fix: probes this host and plans.
struct Fixer {
  std::string_view check_id;
  CheckPlan (*plan)();
};

/// The checks that have a fix, in registry order.
const std::vector<Fixer>& fixers();

/// Probes this host and plans the fix of one check: its planner's plan (left
/// to the operator with the check's finding and suggestion when the check
/// does not pass and the plan neither changes nor says why), or for a check
/// without a fix its status with its suggestion left to the operator;
/// nullopt for an id that names no check.
std::optional<CheckPlan> plan_fix(std::string_view check_id);

/// True when a group name brings this check to a fix: firewall-ports
/// changes what the host lets in and is fixed only when named.
bool group_may_include(std::string_view check_id);

/// The checks a group name brings to a fix, in the group's order; nullopt
/// for a name that is no group.
std::optional<std::vector<std::string>> group_fix_ids(std::string_view group);

}  // namespace corvane
