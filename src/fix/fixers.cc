#include "fix/fixers.h"

#include "audit_definition.h"
#include "check_ids.h"
#include "checks/checks.h"
#include "fix/tuned_fix.h"
#include "fix/udev_rule_fix.h"

namespace corvane {

const std::vector<Fixer>& fixers() {
  // One line per check with a fix.
  static const std::vector<Fixer> table = {
      {"ceph-tuned-adm", &fix_tuned},
      {"udev_write_cache_check", &fix_udev_rule},
  };
  return table;
}

std::optional<CheckPlan> plan_fix(std::string_view check_id) {
  for (const auto& f : fixers())
    if (f.check_id == check_id) return f.plan();
  if (!is_check_id(check_id)) return std::nullopt;
  for (const auto& check : all_checks()) {
    if (check->id() != check_id) continue;
    CheckResult result = check->run();
    CheckPlan plan;
    plan.check_id = std::string(check_id);
    plan.status = result.status;
    if (result.status != Status::PASS)
      plan.manual = result.suggestion.empty() ? "this check has no fix" : "this check has no fix: " + result.suggestion;
    return plan;
  }
  return std::nullopt;
}

bool group_may_include(std::string_view check_id) { return check_id != "firewall-ports"; }

std::optional<std::vector<std::string>> group_fix_ids(std::string_view group) {
  for (const auto& g : CheckGroup::all()) {
    if (g.name != group) continue;
    std::vector<std::string> ids;
    for (const auto& c : g.checks)
      if (group_may_include(c->id())) ids.emplace_back(c->id());
    return ids;
  }
  return std::nullopt;
}

}  // namespace corvane
