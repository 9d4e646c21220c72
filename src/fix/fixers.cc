#include "fix/fixers.h"

#include "audit_definition.h"
#include "check_ids.h"
#include "checks/checks.h"
#include "fix/cpu_boost_fix.h"
#include "fix/ctdb_helper_fix.h"
#include "fix/firewall_fix.h"
#include "fix/hugepages_fix.h"
#include "fix/io_scheduler_fix.h"
#include "fix/manual_fix.h"
#include "fix/ntp_fix.h"
#include "fix/swap_fix.h"
#include "fix/tuned_fix.h"
#include "fix/udev_rule_fix.h"
#include "fix/write_cache_fix.h"

namespace corvane {

const std::vector<Fixer>& fixers() {
  // One line per check with a fix.
  static const std::vector<Fixer> table = {
      {"ceph-tuned-adm", &fix_tuned},
      {"udev_write_cache_check", &fix_udev_rule},
      {"write_cache_check", &fix_write_cache},
      {"disk-io-scheduler", &fix_io_scheduler},
      {"swap-off", &fix_swap},
      {"cpu-tuning", &fix_cpu_boost},
      {"hugepages", &fix_hugepages},
      {"ntp-sync", &fix_ntp},
      {"ctdb-rados-helper", &fix_ctdb_helper},
      {"firewall-ports", &fix_firewall},
      {"hba-firmware", &fix_hba_firmware},
      {"samba-version", &fix_samba_version},
      {"selinux-status", &fix_selinux},
  };
  return table;
}

namespace {

// The check's own result on this host now; nullopt for an id that names no check.
std::optional<CheckResult> run_check(std::string_view check_id) {
  for (const auto& check : all_checks())
    if (check->id() == check_id) return check->run();
  return std::nullopt;
}

// What the check says of itself, for the operator: its finding and its suggestion.
std::string check_reason(const CheckResult& result) {
  if (result.output.empty() && result.suggestion.empty()) return "the fix has nothing to change";
  if (result.suggestion.empty()) return result.output;
  if (result.output.empty()) return result.suggestion;
  return result.output + ": " + result.suggestion;
}

}  // namespace

std::optional<CheckPlan> plan_fix(std::string_view check_id) {
  for (const auto& f : fixers()) {
    if (f.check_id != check_id) continue;
    CheckPlan plan = f.plan();
    // A check that does not pass and a plan that neither changes nor says
    // why would leave the operator with a bare status: the check's own words
    // go to the operator instead.
    if (plan.status != Status::PASS && plan.changes.empty() && !plan.manual && !plan.refused) {
      auto result = run_check(check_id);
      plan.manual = result ? check_reason(*result) : "the fix has nothing to change";
    }
    return plan;
  }
  if (!is_check_id(check_id)) return std::nullopt;
  auto result = run_check(check_id);
  if (!result) return std::nullopt;
  CheckPlan plan;
  plan.check_id = std::string(check_id);
  plan.status = result->status;
  if (result->status != Status::PASS)
    plan.manual = result->suggestion.empty() ? "this check has no fix" : "this check has no fix: " + result->suggestion;
  return plan;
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
