/*
 * Builds the report file's content, which is a header line followed by tab-separated rows or one
 * JSON document, and decides how that file is named, created and appended to. A ResultStore
 * resolves its path against the working directory when it is constructed. write_header then
 * creates the file and records both the final path and the FileId that create_report returned.
 * persist_results passes that id with every append, so write_header must run first. to_json and
 * render_json also produce the document that print_results shows.
 */
#include "result_store.h"

#include <fmt/format.h>

#include "json/json_writer.h"
#include "platform.h"
#include "result_document.h"
#include "text.h"
#include "utc_time.h"

namespace corvane {
namespace {

// Takes the text by value and returns it with each tab turned into one space, so a text cannot
// open an extra column; line feeds are left as they are.
std::string replace_tabs(std::string s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
  return s;
}

}  // namespace

// The test's expected header line is built from these two strings.
BuildInfo current_build() { return BuildInfo{"2.1.1-modified", "7f97590"}; }

// Every text is checked before anything is written, so a bad text returns an Error rather than a
// partly written document.
Result<std::string> render_json(const AuditReport& report) {
  // The document keeps every text as it is, so a text that is not UTF-8 is
  // refused rather than altered.
  for (const auto& r : report.results) {
    // Loops over pointers to the three free-text members; status and timestamps are not checked
    // here because status_text and format_rfc3339 produce them.
    for (const std::string* text : {&r.check_id, &r.output, &r.suggestion})
      if (!is_valid_utf8(*text)) return Error{"failed to serialise the report: a text is not UTF-8"};
    if (r.origin_host && !is_valid_utf8(*r.origin_host))
      return Error{"failed to serialise the report: a host name is not UTF-8"};
  }
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The document's own timestamp, separate from each result's, uses "Z" where the header line uses
  // "+00:00".
  w.key("timestamp");
  w.value(format_rfc3339(report.timestamp, "Z"));
  w.key("results");
  w.begin_array();
  for (const auto& r : report.results) {
    w.begin_object();
    write_result_members(w, r);
    // origin_host always comes after the shared members, and it is written as null rather than
    // left out when a result has none.
    w.key(result_member::kOriginHost);
    if (r.origin_host)
      w.value(*r.origin_host);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // No line feed ends the document: persist_results appends it as it is, and print_results adds
  // one.
  return out;
}

std::string render_header(const UtcTime& now, const BuildInfo& build) {
  return fmt::format("# Audit run @ {} | version: {} (git:{})\n", format_rfc3339(now, "+00:00"),
                     build.version, build.git_revision);
}

// Only output and suggestion go through replace_tabs; line feeds are kept, so one row can span
// several physical lines.
std::string render_row(const CheckResult& r) {
  return fmt::format("{}\t{}\t{}\t{}\n", r.check_id, status_text(r.status), replace_tabs(r.output),
                     replace_tabs(r.suggestion));
}

// format_compact gives the stamp, e.g. the fake clock's first reading yields
// "audit-20250102-030405.tsv".
std::string default_report_name(const UtcTime& t) { return fmt::format("audit-{}.tsv", format_compact(t)); }

// The clock is read only when no name was given.
ReportName report_name(const std::optional<std::string>& output) {
  if (output) return ReportName{*output, false};
  return ReportName{default_report_name(platform().now()), true};
}

// A default name goes to create_numbered, which never reuses an existing file; an explicit name is
// opened with WriteMode::Replace, which truncates it. Either way the caller gets back the path and
// the id.
Result<CreatedFile> create_report(const ReportName& name, std::string_view text) {
  if (name.is_default) return create_numbered(name.file_name, text);
  auto written = write_file(name.file_name, text, WriteMode::Replace);
  if (!written) return written.error();
  return CreatedFile{name.file_name, *written};
}

ResultStore::ResultStore(const std::string& file_name, BuildInfo build)
    : ResultStore(ReportName{file_name, false}, std::move(build)) {}

// Only a leading '/' marks a name as absolute. Any other name is joined onto the working
// directory, or onto "." when that is unknown, with no normalisation: "/work/" + "r.tsv" and
// "/work" + "r.tsv" both give "/work/r.tsv". An empty name leaves the directory itself as the
// path.
ResultStore::ResultStore(const ReportName& name, BuildInfo build)
    : default_name_(name.is_default), build_(std::move(build)) {
  const std::string& file_name = name.file_name;
  if (!file_name.empty() && file_name.front() == '/') {
    path_ = file_name;
    return;
  }
  auto cwd = platform().current_dir();
  std::string base = cwd ? *cwd : ".";
  if (file_name.empty()) {
    path_ = base;
  } else {
    path_ = base.ends_with('/') ? base + file_name : base + "/" + file_name;
  }
}

// path_ is replaced by the created path because a numbered default name can differ from the
// requested one (for example "-3.tsv"), and file_ records the id that later appends must match.
Result<Unit> ResultStore::write_header() {
  auto created = create_report(ReportName{path_, default_name_}, render_header(platform().now(), build_));
  if (!created) return created.error();
  path_ = std::move(created->path);
  file_ = created->id;
  return Unit{};
}

// The document is stamped when it is built, not when the header was written.
Result<std::string> ResultStore::to_json(const std::vector<CheckResult>& results) const {
  return render_json(AuditReport{platform().now(), results});
}

Result<Unit> ResultStore::persist_results(const std::vector<CheckResult>& results,
                                          std::string_view format) const {
  // The comparison is exact, so "JSON" falls through to the tab-separated rows.
  if (format == "json") {
    auto doc = to_json(results);
    if (!doc) return doc.error();
    // The document follows the header line directly, with no separator.
    auto written = write_file(path_, *doc, WriteMode::Append, file_);
    if (!written) return written.error();
    return Unit{};
  }
  // One open, append and close per row; a row that cannot be stored ends the
  // run rather than leaving a report that silently lacks results.
  for (const auto& r : results) {
    auto written = write_file(path_, render_row(r), WriteMode::Append, file_);
    if (!written) return written.error();
  }
  return Unit{};
}

}  // namespace corvane
