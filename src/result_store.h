#pragma once
// The report file (header line, then tab-separated rows or the JSON
// document), and the printed result table with its summary.

#include <string>
#include <string_view>
#include <vector>

#include "check_base.h"
#include "result.h"

namespace corvane {

/// Build identity shown in report headers.
struct BuildInfo {
  std::string version;
  std::string git_revision;
};

/// The identity of this build.
BuildInfo current_build();

/// The JSON report document: a timestamp and the results.
struct AuditReport {
  UtcTime timestamp;
  std::vector<CheckResult> results;
};

/// Serialises a report with two-space indentation.
Result<std::string> render_json(const AuditReport& report);

/// The header line, ending in a line feed.
std::string render_header(const UtcTime& now, const BuildInfo& build);

/// One tab-separated row, tabs inside texts replaced by spaces.
std::string render_row(const CheckResult& r);

/// The result table and the summary block.
std::string render_table(const std::vector<CheckResult>& results, bool colour);

/// The start sequence of a status's colour: green, red or yellow.
std::string_view status_colour(Status s);

/// The text between a colour's start sequence and the reset, or plain without colour.
std::string paint(std::string_view text, std::string_view start, bool colour);

/// Whether the table is coloured, from CLICOLOR_FORCE, NO_COLOR, CLICOLOR and the terminal test.
bool colour_enabled();

/// Writes and reads the report of one run; holds no open file.
class ResultStore {
 public:
  /// A store for file_name joined onto the working directory.
  ResultStore(const std::string& file_name, BuildInfo build);
  /// The resolved report path.
  const std::string& path() const { return path_; }
  /// Creates or truncates the report file and writes the header line.
  Result<Unit> write_header() const;
  /// Prints the table and summary, or the JSON document when format is "json".
  Result<Unit> print_results(const std::vector<CheckResult>& results, std::string_view format) const;
  /// Appends the rows, or the JSON document when format is "json".
  Result<Unit> persist_results(const std::vector<CheckResult>& results, std::string_view format) const;
  /// The JSON report document for these results, stamped now.
  Result<std::string> to_json(const std::vector<CheckResult>& results) const;

 private:
  std::string path_;
  BuildInfo build_;
};

/// Writes data to path (created 0666 less umask, or truncated); "append"
/// opens an existing file for appending without creating it.
Result<Unit> write_file(const std::string& path, std::string_view data, bool append);

}  // namespace corvane
