#pragma once
// corvane-fix's command line: what to fix (check ids and group names),
// whether to make the changes, where the record goes, or which record to undo.

#include <optional>
#include <string>
#include <vector>

namespace corvane {

/// The parsed command line.
struct FixCli {
  bool apply = false;
  bool json = false;
  std::optional<std::string> record;  ///< --record FILE
  std::optional<std::string> undo;    ///< --undo FILE
  /// The checks named, groups expanded, in the order first named, each once.
  std::vector<std::string> checks;
};

/// What parsing decided: run, or print a text and exit.
struct FixParse {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  FixCli cli;
  std::string text;  ///< help or version (stdout), or the error text (stderr)
  /// The exit status for Help, Version and Error.
  int exit_status() const { return kind == Kind::Error ? 2 : 0; }
};

/// Parses the arguments after the program name.
FixParse parse_fix_cli(const std::vector<std::string>& args);

/// The help text.
std::string fix_help_text();

/// "corvane-fix 2.2.0\n".
std::string fix_version_text();

}  // namespace corvane
