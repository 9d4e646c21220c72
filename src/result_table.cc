/*
 * Renders results as a table followed by a summary block, with optional colour and optional
 * escaping of host-supplied text, and prints to stdout either that table or the store's JSON
 * document. print_results chooses by exact format string: "json" prints to_json's document plus a
 * line feed; any other value prints the table, coloured per colour_enabled and escaped when stdout
 * is a terminal.
 */
#include "result_table.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform.h"
#include "text.h"

namespace corvane {
namespace {

// Both the write and the flush are checked, and the errno text is returned if either fails.
Result<Unit> write_stdout(std::string_view data) {
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::fflush(stdout) != 0)
    return Error{os_error_text(errno)};
  return Unit{};
}

}  // namespace

std::string render_status_counts(std::size_t pass, std::size_t fail, std::size_t warn, bool colour) {
  std::string out;
  out += fmt::format("PASS             : {}\n", paint(std::to_string(pass), status_colour(Status::PASS), colour));
  out += fmt::format("FAIL             : {}\n", paint(std::to_string(fail), status_colour(Status::FAIL), colour));
  out += fmt::format("WARN             : {}\n", paint(std::to_string(warn), status_colour(Status::WARN), colour));
  return out;
}

std::string render_table(const std::vector<CheckResult>& results, bool colour, bool terminal) {
  // Only output and suggestion pass through shown; check_id is printed as it is.
  auto shown = [terminal](const std::string& text) { return terminal ? terminal_safe(text) : text; };
  std::string out;
  std::size_t pass = 0, fail = 0, warn = 0;
  for (const auto& r : results) {
    // The status is padded to six characters before paint wraps it, so the padding sits inside the
    // colour.
    std::string status = fmt::format("{:<6}", status_text(r.status));
    // An id of 20 characters or more is not cut: the 22-character id in the tests is followed by a
    // single space and then the status.
    out += fmt::format("{:<20} {} {}\n", r.check_id, paint(status, status_colour(r.status), colour),
                       shown(r.output));
    if (!r.suggestion.empty())
      out += fmt::format("      \u21b3 Suggestion: {}\n", paint(shown(r.suggestion), "\x1b[2m", colour));
    // Each result adds to exactly one of the three counters, and those counters give the summary
    // lines.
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
  // The heading takes the first result's host only; with no host, or no results, it reads "SUMMARY
  // =====", with two spaces.
  if (!results.empty() && results.front().origin_host) host = *results.front().origin_host;
  out += fmt::format("\n===== AUDIT SUMMARY {} =====\n", host);
  out += fmt::format("Total checks run : {}\n", results.size());
  out += render_status_counts(pass, fail, warn, colour);
  out += "================================\n\n";
  return out;
}

Result<Unit> print_results(const ResultStore& store, const std::vector<CheckResult>& results, std::string_view format) {
  if (format == "json") {
    auto doc = store.to_json(results);
    if (!doc) return doc.error();
    // The document has no trailing line feed of its own, so one is added here.
    return write_stdout(*doc + "\n");
  }
  std::string table = render_table(results, colour_enabled(), platform().stdout_is_terminal());
  return write_stdout(table);
}

}  // namespace corvane
