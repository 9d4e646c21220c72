/*
 * Holds the model's helpers: the severity ranking of statuses, the builder of a not-audited run,
 * the one-line text of an incomplete run, and the --fail-on gate that decides from a built Fleet
 * whether the report fails.
 */
#include "report/model/fleet.h"

#include <fmt/format.h>

namespace corvane::report {

int severity(Status s) {
  switch (s) {
    case Status::PASS:
      return 0;
    case Status::WARN:
      return 1;
    case Status::FAIL:
      return 2;
  }
  // A value outside the three enumerators ranks as WARN.
  return 1;
}

HostRun not_audited_run(const std::string& host, const std::string& file, UtcTime collected, std::string stage,
                        std::string reason) {
  HostRun run;
  run.host = host;
  run.source.file = file;
  run.source.collected = collected;
  run.error = NodeError{std::move(stage), std::move(reason)};
  return run;
}

std::string incomplete_text(const IncompleteRun& run) {
  if (run.problem)
    return fmt::format("{}: the run did not end (its marker cannot be read: {})", run.marker, *run.problem);
  return fmt::format("{}: the run did not end (started {}, {} host{})", run.marker,
                     run.started ? format_rfc3339(*run.started, "Z") : std::string("at an unknown time"), run.hosts,
                     run.hosts == 1 ? "" : "s");
}

bool gate_fails(const Fleet& fleet, FailOn level) {
  if (level == FailOn::Never) return false;
  // Fail counts only FAIL cells, while Warn counts WARN and FAIL because both reach severity 1.
  int floor = level == FailOn::Fail ? severity(Status::FAIL) : severity(Status::WARN);
  // Nothing audited is nothing passed.
  if (fleet.hosts.empty()) return true;
  // A run that did not end vouches for none of its hosts' absence.
  if (!fleet.incomplete.empty()) return true;
  for (const auto& row : fleet.hosts) {
    // An unaudited host leaves the fleet's state unknown.
    if (row.error) return true;
    for (const auto& cell : row.cells)
      if (cell && !cell->waiver && severity(cell->result.status) >= floor) return true;
  }
  return false;
}

}  // namespace corvane::report
