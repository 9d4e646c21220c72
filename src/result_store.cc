#include "result_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "utc_time.h"

namespace corvane {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string replace_tabs(std::string s) {
  for (char& c : s)
    if (c == '\t') c = ' ';
  return s;
}

Result<Unit> write_stdout(std::string_view data) {
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
    return Error{os_error_text(errno)};
  return Unit{};
}

}  // namespace

std::string paint(std::string_view text, std::string_view start, bool colour) {
  if (!colour) return std::string(text);
  return fmt::format("{}{}{}", start, text, kReset);
}

std::string_view status_colour(Status s) {
  switch (s) {
    case Status::PASS:
      return "\x1b[32m";
    case Status::FAIL:
      return "\x1b[31m";
    case Status::WARN:
      return "\x1b[33m";
  }
  return "";
}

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

std::string render_table(const std::vector<CheckResult>& results, bool colour) {
  std::string out;
  std::size_t pass = 0, fail = 0, warn = 0;
  for (const auto& r : results) {
    std::string status = fmt::format("{:<6}", status_text(r.status));
    out += fmt::format("{:<20} {} {}\n", r.check_id, paint(status, status_colour(r.status), colour),
                       r.output);
    if (!r.suggestion.empty())
      out += fmt::format("      \u21b3 Suggestion: {}\n", paint(r.suggestion, "\x1b[2m", colour));
    switch (r.status) {
      case Status::PASS:
        ++pass;
        break;
      case Status::FAIL:
        ++fail;
        break;
      case Status::WARN:
        ++warn;
        break;
    }
  }
  std::string host;
  if (!results.empty() && results.front().origin_host) host = *results.front().origin_host;
  out += fmt::format("\n===== AUDIT SUMMARY {} =====\n", host);
  out += fmt::format("Total checks run : {}\n", results.size());
  out += fmt::format("PASS             : {}\n", paint(std::to_string(pass), "\x1b[32m", colour));
  out += fmt::format("FAIL             : {}\n", paint(std::to_string(fail), "\x1b[31m", colour));
  out += fmt::format("WARN             : {}\n", paint(std::to_string(warn), "\x1b[33m", colour));
  out += "================================\n\n";
  return out;
}

bool colour_enabled() {
  Platform& p = platform();
  EnvValue force = p.env("CLICOLOR_FORCE");
  if (force.state != EnvValue::State::Unset && force.value != "0") return true;
  if (p.env("NO_COLOR").state != EnvValue::State::Unset) return false;
  EnvValue clicolor = p.env("CLICOLOR");
  bool clicolor_off = clicolor.state != EnvValue::State::Unset && clicolor.value == "0";
  return p.stdout_is_terminal() && !clicolor_off;
}

Result<Unit> write_file(const std::string& path, std::string_view data, bool append) {
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : (O_CREAT | O_TRUNC));
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{os_error_text(errno)};
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error{os_error_text(err)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return Error{os_error_text(errno)};
  return Unit{};
}

ResultStore::ResultStore(const std::string& file_name, BuildInfo build) : build_(std::move(build)) {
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

Result<Unit> ResultStore::write_header() const {
  return write_file(path_, render_header(platform().now(), build_), false);
}

Result<std::string> ResultStore::to_json(const std::vector<CheckResult>& results) const {
  return render_json(AuditReport{platform().now(), results});
}

Result<Unit> ResultStore::print_results(const std::vector<CheckResult>& results,
                                        std::string_view format) const {
  if (format == "json") {
    auto doc = to_json(results);
    if (!doc) return doc.error();
    return write_stdout(*doc + "\n");
  }
  std::string table = render_table(results, colour_enabled());
  return write_stdout(table);
}

Result<Unit> ResultStore::persist_results(const std::vector<CheckResult>& results,
                                          std::string_view format) const {
  if (format == "json") {
    auto doc = to_json(results);
    if (!doc) return doc.error();
    return write_file(path_, *doc, true);
  }
  // One open, append and close per row; a row that cannot be stored ends the
  // run rather than leaving a report that silently lacks results.
  for (const auto& r : results) {
    auto written = write_file(path_, render_row(r), true);
    if (!written) return written.error();
  }
  return Unit{};
}

}  // namespace corvane
