#pragma once
// What a fix run shows: one block per check as text for the operator, or
// one JSON document for a program (the remediation playbook reads it).

#include <optional>
#include <string>
#include <vector>

#include "check_result.h"
#include "fix/change.h"

namespace corvane {

/// One change as the run saw it.
struct ChangeView {
  std::string what, where, from, to;
  bool done = false;                 ///< made (an undo: restored)
  std::optional<std::string> error;  ///< why not
};

/// One check as the run saw it.
struct CheckView {
  std::string check_id;
  std::optional<Status> status;  ///< before the fix (absent when its check could not run)
  std::vector<ChangeView> changes;
  std::optional<std::string> manual;
  std::optional<std::string> refused;
  std::optional<Status> status_after;  ///< after an apply or an undo
};

/// A whole run.
struct RunView {
  std::string host;
  std::string mode;  ///< "dry-run", "apply" or "undo"
  std::vector<CheckView> checks;
  std::optional<std::string> record;  ///< the record written or undone
  std::vector<std::string> errors;    ///< what stopped the run as a whole
  int exit_status = 0;
};

/// The plan of one check as a view, nothing made yet.
CheckView view_of(const CheckPlan& plan);

/// The text form: per check "CHECK_ID: STATUS", a line per change, the
/// manual and refused lines and the status after, then the record; every
/// text from the host shown visibly, on its line. The run's errors are not
/// in it: they go to standard error.
std::string render_fix_text(const RunView& run);

/// The JSON form.
std::string render_fix_json(const RunView& run);

}  // namespace corvane
