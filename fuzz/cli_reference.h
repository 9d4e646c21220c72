#pragma once
// The audit's command-line parser kept as it was, for cli_fuzz to compare with.

#include <string>
#include <string_view>
#include <vector>

#include "cli_parser.h"

namespace corvane::reference {

/// The same contract as corvane::parse_cli.
ParseOutcome parse_cli(const std::vector<std::string>& args, std::string_view program);
std::string help_text(std::string_view program);
std::string version_text();

}  // namespace corvane::reference
