#pragma once
// Small fleets for the corvane-report unit tests.

#include <string>
#include <vector>

#include "report/fleet.h"

namespace corvane::report::testing {

/// A result of check id with this status and output (suggestion "fix it" unless PASS).
inline CheckResult result(const std::string& id, Status status, const std::string& output = "ok") {
  CheckResult r;
  r.check_id = id;
  r.status = status;
  r.output = output;
  r.suggestion = status == Status::PASS ? "" : "fix it";
  return r;
}

/// A run of host read from file at the given second.
inline HostRun run(const std::string& host, std::vector<CheckResult> results, std::int64_t at = 100,
                   const std::string& file = "") {
  return HostRun{host, RunSource{file.empty() ? host + ".json" : file, UtcTime{at, 0}, std::nullopt},
                 std::move(results), std::nullopt};
}

/// A waiver valid through the given day.
inline Waiver waiver(const std::string& check, const std::string& hosts, const std::string& reason,
                     std::int64_t expires_at, std::size_t line = 1) {
  return Waiver{check, hosts, reason, "2025-06-30", expires_at, line};
}

}  // namespace corvane::report::testing
