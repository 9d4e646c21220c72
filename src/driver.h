#pragma once
// The audit driver: parses the command line, picks one mode, runs it and
// returns the process exit status.

namespace corvane {

/// Runs the program for this argument vector and returns the exit status.
int run_driver(int argc, char** argv);

}  // namespace corvane
