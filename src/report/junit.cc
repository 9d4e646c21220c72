/*
 * Writes JUnit XML: one testsuite per host and one testcase per filled cell. A host with a run
 * error gets an extra "audit" testcase marked as an error. testcase picks each cell's outcome and
 * adds to the host's Counts, which render_junit sums into the root element's totals. Input text
 * reaches the document only through xml_escape.
 */
#include "report/junit.h"

#include <fmt/format.h>

#include "text.h"
#include "utc_time.h"

namespace corvane::report {
namespace {

// The output alone when there is no suggestion, else the output and a "Suggestion:" line.
std::string details(const CheckResult& r) {
  if (r.suggestion.empty()) return r.output;
  return fmt::format("{}\nSuggestion: {}", r.output, r.suggestion);
}

struct Counts {
  std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

std::string testcase(const Fleet& fleet, const HostRow& row, const Cell& cell, FailOn level, Counts& n) {
  const CheckResult& r = cell.result;
  ++n.tests;
  std::string text = xml_escape(details(r));
  std::string out = fmt::format("    <testcase classname=\"{}\" name=\"{}\">\n", xml_escape(row.name), xml_escape(r.check_id));
  // A waiver counts only on a non-PASS result and is tested before the failure branch, so a waived
  // FAIL is skipped, never a failure; a waived PASS gets no marker.
  if (r.status != Status::PASS && cell.waiver) {
    const Waiver& w = fleet.waivers[*cell.waiver].waiver;
    ++n.skipped;
    out += fmt::format("      <skipped message=\"{}\"/>\n",
                       xml_escape(fmt::format("waived until {}: {}", w.expires, w.reason)));
  } else if (r.status == Status::FAIL || (r.status == Status::WARN && level == FailOn::Warn)) {
    ++n.failures;
    out += fmt::format("      <failure message=\"{}\" type=\"{}\">{}</failure>\n", text, status_text(r.status), text);
  } else if (r.status == Status::WARN) {
    ++n.skipped;
    out += fmt::format("      <skipped message=\"{}\"/>\n", text);
  }
  // system-out is written for every testcase, whatever its outcome.
  out += fmt::format("      <system-out>{}</system-out>\n", text);
  out += "    </testcase>\n";
  return out;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  // XML 1.0 allows DEL, C1 and the bidirectional controls; what it forbids
  // and the bytes that are not UTF-8 become visible escapes.
  std::string visible = escape_visible(text, VisibleEscapes{true, false});
  std::string out;
  out.reserve(visible.size());
  for (char ch : visible) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Kept as character references so attribute values keep them too.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

Result<std::string> render_junit(const Fleet& fleet, FailOn level) {
  std::string suites;
  Counts total;
  for (const auto& row : fleet.hosts) {
    Counts n;
    std::string cases;
    if (row.error) {
      // A not-audited host counts one test and one error; any cells it has are still written after
      // it.
      ++n.tests;
      ++n.errors;
      cases = fmt::format("    <testcase classname=\"{}\" name=\"audit\">\n      <error message=\"{}\" type=\"{}\"/>\n"
                          "    </testcase>\n",
                          xml_escape(row.name), xml_escape(fmt::format("not audited: {}", row.error->reason)),
                          xml_escape(row.error->stage));
    }
    for (const auto& cell : row.cells)
      if (cell) cases += testcase(fleet, row, *cell, level, n);
    suites += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\"{}>\n{}"
        "  </testsuite>\n",
        xml_escape(row.name), n.tests, n.failures, n.errors, n.skipped,
        row.source.time ? fmt::format(" timestamp=\"{}\"", format_rfc3339(*row.source.time, "")) : std::string(), cases);
    total.tests += n.tests;
    total.failures += n.failures;
    total.errors += n.errors;
    total.skipped += n.skipped;
  }
  // The root's counts are the sums of the per-host counts.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"corvane-report\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\">\n{}</testsuites>\n",
      total.tests, total.failures, total.errors, total.skipped, suites);
}

}  // namespace corvane::report
