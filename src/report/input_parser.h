#pragma once
// The input forms of corvane-report, told apart by content: a JSON document
// as `corvane-audit -f json` prints it, several of them (a remote audit's
// combined output), a report file (header line, then the JSON document or
// tab-separated rows), and a node error record. Pure functions on text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// Why a text is no valid input, and where.
struct InputError {
  std::string message;
  std::optional<std::size_t> line;    ///< 1-based
  std::optional<std::size_t> offset;  ///< 0-based byte offset
};

/// "FILE: line L (byte B): message", leaving out what is unknown.
std::string describe(const std::string& file, const InputError& e);

/// The file name without its directory and its last extension.
std::string file_stem(std::string_view path);

/// True for a stem like "audit-20250131-091502" (the audit's default report name).
bool is_default_report_name(std::string_view stem);

/// The runs in one input text; file is the path as given ("-" for standard
/// input) and host the --host value for inputs that name no host.
Result<std::vector<HostRun>, InputError> parse_input(std::string_view text, const std::string& file,
                                                     const std::optional<std::string>& host);

}  // namespace corvane::report
