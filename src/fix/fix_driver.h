#pragma once
// corvane-fix from its arguments to its exit status: for each check, its
// status, the plan and (with --apply) the changes and the status after; or
// the undo of a record.

#include <string>
#include <vector>

namespace corvane {

/// Runs corvane-fix on the arguments after the program name; the exit status.
int run_fix_args(const std::vector<std::string>& args);

/// The executable's entry point.
int run_fix(int argc, char** argv);

}  // namespace corvane
