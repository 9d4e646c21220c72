#pragma once
// The input forms of corvane-report, told apart by content: a JSON document
// as `corvane-audit -f json` prints it, several of them (a remote audit's
// combined output), a report file (header line, then the JSON document or
// tab-separated rows), and a node error record. Pure functions on bytes;
// everything in them is the audited node's to choose, so every rule here is
// a bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/model/fleet.h"
#include "result.h"

namespace corvane::report {

/// The largest input read, in bytes.
inline constexpr std::size_t kMaxInputBytes = 64u << 20;
/// The longest host name, in bytes (a DNS name's limit).
inline constexpr std::size_t kMaxHostName = 253;
/// The longest output or suggestion kept, in bytes, the cut marker included.
inline constexpr std::size_t kMaxText = 64u << 10;
/// The longest text kept from a header line (the audit's version), in
/// bytes, the cut marker included.
inline constexpr std::size_t kMaxHeaderText = 64;

/// Why an input is no valid input, and where.
struct InputError {
  std::string message;
  std::optional<std::size_t> line;    ///< 1-based
  std::optional<std::size_t> offset;  ///< 0-based byte offset
};

/// "FILE: line L (byte B): message", leaving out what is unknown.
std::string describe(const std::string& file, const InputError& e);

/// Why a read bounded at limit bytes failed: "larger than N MiB" (N bytes
/// for a limit of no whole MiB), else the read's own error.
InputError read_error(const IoError& e, std::size_t limit);

/// The file name without its directory and its last extension.
std::string file_stem(std::string_view path);

/// True for a stem like "audit-20250131-091502" (the audit's default report name).
bool is_default_report_name(std::string_view stem);

/// One document of an input: an audit's results or a node error record.
struct InputDoc {
  std::size_t offset = 0;                  ///< where it starts in the input
  std::optional<UtcTime> time;             ///< the header's, else the document's own
  std::optional<std::string> version;      ///< from a header line
  std::optional<std::string> origin_host;  ///< the host the document names itself
  std::vector<CheckResult> results;        ///< input order, each check at most once
  std::optional<NodeError> error;          ///< set for a node error record
};

/// The documents of one input, in order; a bad input names its line and byte.
Result<std::vector<InputDoc>, InputError> parse_input(std::string_view bytes);

/// The text cut to at most kMaxText bytes at a character boundary, with a
/// marker saying how many bytes were left out.
std::string cap_text(std::string text);

/// The text cut to at most kMaxHeaderText bytes at a character boundary,
/// ending in "…" when cut.
std::string cap_header_text(std::string_view text);

}  // namespace corvane::report
