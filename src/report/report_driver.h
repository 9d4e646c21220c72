#pragma once
// The corvane-report driver: parses the command line, reads the inputs,
// builds the fleet view, prints it, writes the output files and returns the
// exit status.

namespace corvane::report {

/// Runs corvane-report for this argument vector and returns the exit status.
int run_report(int argc, char** argv);

}  // namespace corvane::report
