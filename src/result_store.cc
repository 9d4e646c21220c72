#include "result_store.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "platform.h"
#include "text.h"
#include "utc_time.h"

namespace corvane {
namespace {

std::string replace_tabs(std::string s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
  return s;
}

}  // namespace

BuildInfo current_build() { return BuildInfo{"2.1.1-modified", "7f97590"}; }

Result<std::string> render_json(const AuditReport& report) {
  using nlohmann::ordered_json;
  ordered_json doc;
  doc["timestamp"] = format_rfc3339(report.timestamp, "Z");
  ordered_json results = ordered_json::array();
  for (const auto& r : report.results) {
    ordered_json o;
    o["check_id"] = r.check_id;
    o["status"] = std::string(status_text(r.status));
    o["output"] = r.output;
    o["suggestion"] = r.suggestion;
    o["timestamp"] = format_rfc3339(r.timestamp, "Z");
    o["origin_host"] = r.origin_host ? ordered_json(*r.origin_host) : ordered_json(nullptr);
    results.push_back(std::move(o));
  }
  doc["results"] = std::move(results);
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Error{fmt::format("failed to serialise the report: {}", e.what())};
  }
}

std::string render_header(const UtcTime& now, const BuildInfo& build) {
  return fmt::format("# Audit run @ {} | version: {} (git:{})\n", format_rfc3339(now, "+00:00"),
                     build.version, build.git_revision);
}

std::string render_row(const CheckResult& r) {
  return fmt::format("{}\t{}\t{}\t{}\n", r.check_id, status_text(r.status), replace_tabs(r.output),
                     replace_tabs(r.suggestion));
}

std::string default_report_name(const UtcTime& t) { return fmt::format("audit-{}.tsv", format_compact(t)); }

ReportName report_name(const std::optional<std::string>& output) {
  if (output) return ReportName{*output, false};
  return ReportName{default_report_name(platform().now()), true};
}

Result<CreatedFile> create_report(const ReportName& name, std::string_view text) {
  if (name.is_default) return create_numbered(name.file_name, text);
  auto written = write_file(name.file_name, text, WriteMode::Replace);
  if (!written) return written.error();
  return CreatedFile{name.file_name, *written};
}

ResultStore::ResultStore(const std::string& file_name, BuildInfo build)
    : ResultStore(ReportName{file_name, false}, std::move(build)) {}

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

Result<Unit> ResultStore::write_header() {
  auto created = create_report(ReportName{path_, default_name_}, render_header(platform().now(), build_));
  if (!created) return created.error();
  path_ = std::move(created->path);
  file_ = created->id;
  return Unit{};
}

Result<std::string> ResultStore::to_json(const std::vector<CheckResult>& results) const {
  return render_json(AuditReport{platform().now(), results});
}

Result<Unit> ResultStore::persist_results(const std::vector<CheckResult>& results,
                                          std::string_view format) const {
  if (format == "json") {
    auto doc = to_json(results);
    if (!doc) return doc.error();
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
