#pragma once
// The command line of corvane-report, its help and version texts; the forms
// and the error texts are the shared argument grammar's (arg_parser.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// The parsed command line.
struct ReportCli {
  std::vector<std::string> paths;  ///< empty: standard input
  bool json = false;               ///< -f json
  std::optional<std::string> host;
  std::vector<std::string> diff;
  std::vector<std::string> history;  ///< earlier runs, for since when each finding stands
  std::optional<std::string> waivers;
  std::optional<std::string> expect_hosts;  ///< the hosts the run must hold, one per line
  FailOn fail_on = FailOn::Never;
  std::optional<std::string> junit;
  std::optional<std::string> prometheus;
  std::optional<std::string> html;
  bool keep_going = false;
};

/// What parsing decided: run, or print a text (help and version on standard
/// output, an error on standard error) and exit.
struct ReportParse {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  ReportCli cli;
  std::string text;
  /// 0 for help and version, 2 for a usage error.
  int exit_status() const { return kind == Kind::Error ? 2 : 0; }
};

/// Parses the arguments after the program name.
ReportParse parse_report_cli(const std::vector<std::string>& args);

/// The help text (a form help2man reads: usage, options, exit status).
std::string report_help_text();

/// "corvane-report 2.2.0\n".
std::string report_version_text();

}  // namespace corvane::report
