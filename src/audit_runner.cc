/*
 * Runs one group: it refuses a host where /proc can't be stat'ed, writes the report header, then
 * collects each check's result in group order. A failure at either first step runs no check.
 */
#include "audit_runner.h"

namespace corvane {

Result<std::vector<CheckResult>> AuditRunner::execute() {
  if (!platform().stat("/proc"))
    return Error{"Cannot access /proc \u2013 this tool must run on a Linux system"};
  auto header = store_.write_header();
  if (!header) return header.error();
  std::vector<CheckResult> results;
  results.reserve(group_.checks.size());
  for (const auto& check : group_.checks) results.push_back(check->run());
  return results;
}

}  // namespace corvane
