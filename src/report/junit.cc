#include "report/junit.h"

#include <fmt/format.h>

#include "utc_time.h"

namespace corvane::report {
namespace {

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
  out += fmt::format("      <system-out>{}</system-out>\n", text);
  out += "    </testcase>\n";
  return out;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      // Kept as character references so attribute values keep them too.
      case '\t':
        out += "&#9;";
        continue;
      case '\n':
        out += "&#10;";
        continue;
      case '\r':
        out += "&#13;";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      out += fmt::format("\\u{:04X}", 0xFFFE + (static_cast<unsigned char>(text[i + 2]) & 1));
      i += 2;
    } else {
      out += static_cast<char>(c);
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
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"corvane-report\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\">\n{}</testsuites>\n",
      total.tests, total.failures, total.errors, total.skipped, suites);
}

}  // namespace corvane::report
