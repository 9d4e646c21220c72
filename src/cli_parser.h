#pragma once
// The audit's command line: its arguments, help and version texts, produced
// from one table read by the shared argument grammar (arg_parser.h), which
// owns the forms and the error texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The parsed command line.
struct Cli {
  std::optional<std::string> audit_group;
  std::optional<std::string> group;
  std::optional<std::string> check;
  bool list_group_checks = false;
  bool list_all_group_checks = false;
  bool info = false;
  std::optional<std::string> output;
  std::string output_format = "table";
  std::vector<std::string> hosts;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  std::optional<std::string> key;
  /// The arguments for a remote copy: all of them, minus the host, port,
  /// user and key options in every form with the values they took.
  std::vector<std::string> forwarded;
};

/// What parsing decided: run with the Cli, or print a text and exit.
struct ParseOutcome {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  Cli cli;
  std::string text;  ///< help or version (stdout), or the error text (stderr)
  /// The exit status for Help, Version and Error.
  int exit_status() const { return kind == Kind::Error ? 2 : 0; }
};

/// Parses the arguments after the program name; program is argv[0] as invoked.
ParseOutcome parse_cli(const std::vector<std::string>& args, std::string_view program);

/// The help text for this invocation name.
std::string help_text(std::string_view program);

/// "corvane-audit 2.2.0\n".
std::string version_text();

}  // namespace corvane
