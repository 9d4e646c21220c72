#pragma once
// The report file: its header line, then tab-separated rows or the JSON
// document, and how it is named and created.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_result.h"
#include "file_writer.h"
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

/// "audit-YYYYMMDD-HHMMSS.tsv" for this instant.
std::string default_report_name(const UtcTime& t);

/// A report file name, and whether it is the default one.
struct ReportName {
  std::string file_name;
  bool is_default = false;
};

/// The name given with -o, else the default name for the current time.
ReportName report_name(const std::optional<std::string>& output);

/// Creates the report file with its first text: a given name is created or
/// truncated, a default one is created new under the first free numbered
/// name (-2, -3, … before ".tsv").
Result<CreatedFile> create_report(const ReportName& name, std::string_view text);

/// Writes and reads the report of one run; holds no open file, only which
/// file the header created, so that nothing is appended to another one.
class ResultStore {
 public:
  /// A store for an explicit file_name joined onto the working directory.
  ResultStore(const std::string& file_name, BuildInfo build);
  /// A store for the name joined onto the working directory.
  ResultStore(const ReportName& name, BuildInfo build);
  /// The resolved report path (final once the header is written).
  const std::string& path() const { return path_; }
  /// Creates the report file (see create_report) and writes the header line.
  Result<Unit> write_header();
  /// Appends the rows, or the JSON document when format is "json".
  Result<Unit> persist_results(const std::vector<CheckResult>& results, std::string_view format) const;
  /// The JSON report document for these results, stamped now.
  Result<std::string> to_json(const std::vector<CheckResult>& results) const;

 private:
  std::string path_;
  bool default_name_ = false;
  BuildInfo build_;
  std::optional<FileId> file_;  // set by write_header
};

}  // namespace corvane
