/*
 * Turns the text of one report input into HostRun values. parse_input checks UTF-8 and then takes
 * one of three shapes. The first is a header line followed by one JSON document, the second a
 * header line followed by tab-separated rows, and the third headerless text of JSON objects placed
 * back to back. json_documents cuts out each object with value_end and sends it to audit_document
 * when it has "results" or to node_error when it has "error". Every fault is an InputError whose
 * line and byte come from an offset into the whole text.
 */
#include "report/input_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "report/time_parse.h"
#include "text.h"

namespace corvane::report {
namespace {

using nlohmann::json;

constexpr std::string_view kHeaderStart = "# Audit run @ ";

std::size_t line_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

InputError at(std::string_view text, std::size_t offset, std::string message) {
  return InputError{std::move(message), line_of(text, offset), offset};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<Status> parse_status(std::string_view s) {
  if (s == "PASS") return Status::PASS;
  if (s == "FAIL") return Status::FAIL;
  if (s == "WARN") return Status::WARN;
  return std::nullopt;
}

// The host for runs that name none, or why there is none.
Result<std::string, InputError> fallback_host(const std::string& file, const std::optional<std::string>& host) {
  // A stem that is not a default report name wins over --host, so stor1.json gives stor1 whatever
  // --host says; standard input ("-") has no stem and needs --host.
  std::string stem = file == "-" ? "" : file_stem(file);
  if (!stem.empty() && !is_default_report_name(stem)) return stem;
  if (host) return *host;
  if (stem.empty()) return InputError{"standard input names no host: give --host NAME", std::nullopt, std::nullopt};
  return InputError{fmt::format("'{}' is a default report name, not a host name: give --host NAME", stem),
                    std::nullopt, std::nullopt};
}

struct Header {
  UtcTime time;
  std::string version;
  std::size_t body = 0;  // offset after the header line
};

Result<Header, InputError> parse_header(std::string_view text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  std::string_view rest = line.substr(kHeaderStart.size());
  auto bar = rest.find(" | version: ");
  if (bar == std::string_view::npos) return InputError{"header line without \" | version: \"", 1, 0};
  auto time = parse_utc_time(rest.substr(0, bar));
  if (!time) return InputError{fmt::format("header line: bad time '{}'", rest.substr(0, bar)), 1, 0};
  // 12 is the length of " | version: "; body lies just past the line feed, or at the text end when
  // the header has no line feed.
  return Header{*time, std::string(rest.substr(bar + 12)), end == std::string_view::npos ? text.size() : end + 1};
}

// The end of the JSON value starting at text[start] ('{'), or an error for a
// value that never closes.
Result<std::size_t, InputError> value_end(std::string_view text, std::size_t start) {
  // Holds the closer each open bracket needs, innermost last; strings are skipped so brackets
  // inside them do not count.
  std::string open;  // closers still expected
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      open += c == '{' ? '}' : ']';
    } else if (c == '}' || c == ']') {
      // A closer that does not match ends the value here; the JSON parser
      // then names the fault.
      if (open.back() != c) return i + 1;
      open.pop_back();
      // For {"a":[1]}x starting at 0, the ] at 7 matches and the } at 8 empties the stack, giving
      // 9.
      if (open.empty()) return i + 1;
    }
  }
  // Running off the end, as with an unclosed string or object, is reported at the end of the text.
  return at(text, text.size(), "truncated JSON document");
}

Result<std::string, InputError> text_member(const json& o, const char* key, bool required, std::string_view text,
                                            std::size_t offset, const std::string& where) {
  auto it = o.find(key);
  // An absent member, or a null optional one, reads as the empty string; errors point at the
  // document's start, not at the member.
  if (it == o.end() || (!required && it->is_null())) {
    if (required) return at(text, offset, fmt::format("{} has no \"{}\"", where, key));
    return std::string();
  }
  if (!it->is_string()) return at(text, offset, fmt::format("{}: \"{}\" is not a string", where, key));
  return it->get<std::string>();
}

// Holds references to json_documents' arguments, so a Doc must not outlive that call.
struct Doc {
  std::string_view text;  // the whole input
  std::size_t offset;     // where this document starts
  const std::string& file;
  const std::optional<std::string>& host;
  const std::optional<Header>& header;
};

Result<std::vector<HostRun>, InputError> node_error(const json& o, const Doc& d) {
  // Host, error and stage are all required and checked in that order; the run holds the error and
  // no results.
  auto host = text_member(o, "host", true, d.text, d.offset, "node error record");
  if (!host) return host.error();
  auto reason = text_member(o, "error", true, d.text, d.offset, "node error record");
  if (!reason) return reason.error();
  auto stage = text_member(o, "stage", true, d.text, d.offset, "node error record");
  if (!stage) return stage.error();
  if (*stage != "unreachable" && *stage != "timeout" && *stage != "failed")
    return at(d.text, d.offset, fmt::format("node error record: unknown stage '{}'", *stage));
  HostRun run;
  run.host = *host;
  run.source.file = d.file;
  run.error = NodeError{*stage, *reason};
  return std::vector<HostRun>{std::move(run)};
}

Result<std::vector<HostRun>, InputError> audit_document(const json& o, const Doc& d) {
  RunSource source{d.file, {}, std::nullopt};
  // A header's time and version win; a document timestamp is still checked but used only when
  // there is no header.
  if (d.header) {
    source.time = d.header->time;
    source.version = d.header->version;
  }
  if (auto ts = o.find("timestamp"); ts != o.end()) {
    auto t = ts->is_string() ? parse_utc_time(ts->get<std::string>()) : std::nullopt;
    if (!t) return at(d.text, d.offset, "document: bad \"timestamp\"");
    if (!d.header) source.time = *t;
  }
  const json& results = o.at("results");
  if (!results.is_array()) return at(d.text, d.offset, "document: \"results\" is not an array");
  std::vector<HostRun> runs;
  std::optional<std::string> fallback;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const json& r = results[i];
    std::string where = fmt::format("result {}", i + 1);
    if (!r.is_object()) return at(d.text, d.offset, where + " is not an object");
    CheckResult cr;
    auto id = text_member(r, "check_id", true, d.text, d.offset, where);
    if (!id) return id.error();
    if (id->empty()) return at(d.text, d.offset, where + " has an empty \"check_id\"");
    cr.check_id = std::move(*id);
    auto status_text = text_member(r, "status", true, d.text, d.offset, where);
    if (!status_text) return status_text.error();
    auto status = parse_status(*status_text);
    if (!status) return at(d.text, d.offset, fmt::format("{} ({}): unknown status '{}'", where, cr.check_id, *status_text));
    cr.status = *status;
    // output and suggestion are optional and become empty when missing or null.
    for (auto [key, field] : {std::pair{"output", &cr.output}, std::pair{"suggestion", &cr.suggestion}}) {
      auto v = text_member(r, key, false, d.text, d.offset, where);
      if (!v) return v.error();
      *field = std::move(*v);
    }
    if (auto ts = r.find("timestamp"); ts != r.end() && !ts->is_null()) {
      auto t = ts->is_string() ? parse_utc_time(ts->get<std::string>()) : std::nullopt;
      if (!t) return at(d.text, d.offset, where + ": bad \"timestamp\"");
      cr.timestamp = *t;
    }
    auto origin = text_member(r, "origin_host", false, d.text, d.offset, where);
    if (!origin) return origin.error();
    std::string host = *origin;
    // An empty origin_host counts as none. The fallback is worked out once, at the first result
    // without a host, so a document whose results all name hosts never needs one.
    if (host.empty()) {
      if (!fallback) {
        auto h = fallback_host(d.file, d.host);
        if (!h) return h.error();
        fallback = *h;
      }
      host = *fallback;
    } else {
      cr.origin_host = host;
    }
    // Runs keep the order in which their hosts first appear, and results keep document order
    // within each run.
    auto run = std::find_if(runs.begin(), runs.end(), [&](const HostRun& x) { return x.host == host; });
    if (run == runs.end()) {
      runs.push_back(HostRun{host, source, {}, std::nullopt});
      run = runs.end() - 1;
    }
    run->results.push_back(std::move(cr));
  }
  // A document with no results still yields one run under the fallback host, so it too needs a
  // host.
  if (runs.empty()) {
    auto h = fallback_host(d.file, d.host);
    if (!h) return h.error();
    runs.push_back(HostRun{*h, source, {}, std::nullopt});
  }
  return runs;
}

Result<std::vector<HostRun>, InputError> json_documents(std::string_view text, std::size_t pos, const std::string& file,
                                                        const std::optional<std::string>& host,
                                                        const std::optional<Header>& header) {
  std::vector<HostRun> runs;
  bool any = false;
  while (true) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos == text.size()) break;
    // Only whitespace may separate documents; headerless input can hold several documents back to
    // back.
    if (text[pos] != '{') return at(text, pos, "expected a JSON document");
    auto end = value_end(text, pos);
    if (!end) return end.error();
    json o;
    try {
      o = json::parse(text.substr(pos, *end - pos));
    } catch (const json::parse_error& e) {
      // The library's byte position is shifted to an offset into the whole text, one back and
      // never before the slice start. The message keeps only the part from "syntax error" onward.
      std::size_t off = pos + (e.byte > 0 ? e.byte - 1 : 0);
      std::string what = e.what();
      auto colon = what.find("syntax error");
      return at(text, off, colon == std::string::npos ? "invalid JSON" : "invalid JSON: " + what.substr(colon));
    }
    Doc d{text, pos, file, host, header};
    // "results" is tested first, so an object with both keys is read as an audit document.
    Result<std::vector<HostRun>, InputError> got =
        o.contains("results") ? audit_document(o, d)
        : o.contains("error") ? node_error(o, d)
                              : Result<std::vector<HostRun>, InputError>(
                                    at(text, pos, "neither an audit document nor a node error record"));
    if (!got) return got.error();
    for (auto& r : *got) runs.push_back(std::move(r));
    any = true;
    pos = *end;
    if (header) {
      // A report file holds exactly one document.
      while (pos < text.size() && is_space(text[pos])) ++pos;
      if (pos != text.size()) return at(text, pos, "text after the report's JSON document");
    }
  }
  if (!any) return at(text, pos, "no JSON document");
  return runs;
}

// Where a line starts a row: "check_id TAB status TAB" with a known status.
bool row_start(std::string_view line) {
  auto t1 = line.find('\t');
  if (t1 == 0 || t1 == std::string_view::npos) return false;
  auto t2 = line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return false;
  return parse_status(line.substr(t1 + 1, t2 - t1 - 1)).has_value();
}

Result<std::vector<HostRun>, InputError> table_rows(std::string_view text, const Header& header,
                                                    const std::string& file, const std::optional<std::string>& host) {
  auto name = fallback_host(file, host);
  if (!name) return name.error();
  HostRun run{*name, RunSource{file, header.time, header.version}, {}, std::nullopt};
  // Row starts, then each row runs up to the line feed before the next start.
  std::vector<std::size_t> starts;
  // A line that does not start a row continues the previous row's last field, so output may span
  // lines. Before the first row such a line is an error. A continuation line with two or more tabs
  // is refused as a row with an unknown status.
  for (std::size_t pos = header.body; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (row_start(line)) {
      starts.push_back(pos);
    } else if (starts.empty()) {
      return at(text, pos, "not a row (check_id TAB status TAB output TAB suggestion)");
    } else if (std::count(line.begin(), line.end(), '\t') >= 2) {
      return at(text, pos, "row with an unknown status");
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Each row ends just before the line feed that precedes the next start, so that line feed is
    // dropped while inner line feeds stay in the field.
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    std::string_view row = text.substr(starts[i], end - starts[i]);
    // Only the last row can end in the text's final line feed, which is removed here.
    if (i + 1 == starts.size() && row.ends_with('\n')) row.remove_suffix(1);
    auto t1 = row.find('\t');
    auto t2 = row.find('\t', t1 + 1);
    std::string_view rest = row.substr(t2 + 1);
    auto t3 = rest.find('\t');
    // After check_id and status exactly one more tab must follow: "swap-off\tPASS\tswap\t" gives
    // output swap and an empty suggestion, while a third tab is refused.
    if (t3 == std::string_view::npos || rest.find('\t', t3 + 1) != std::string_view::npos)
      return at(text, starts[i], "row needs exactly four tab-separated fields");
    CheckResult r;
    r.check_id = std::string(row.substr(0, t1));
    // row_start already accepted this status, so the optional holds a value.
    r.status = *parse_status(row.substr(t1 + 1, t2 - t1 - 1));
    r.output = std::string(rest.substr(0, t3));
    r.suggestion = std::string(rest.substr(t3 + 1));
    // Rows carry no time of their own and take the header's.
    r.timestamp = header.time;
    run.results.push_back(std::move(r));
  }
  return std::vector<HostRun>{std::move(run)};
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // Length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3 and 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0 and is reported.
    // For example, 0xff shifted right by 3 is 31, not 30, so it fails.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the text end also fails; is_valid_utf8 decides for complete ones.
    if (len == 0 || i + len > text.size() || !is_valid_utf8(text.substr(i, len))) return i;
    i += len;
  }
  return std::nullopt;
}

}  // namespace

std::string describe(const std::string& file, const InputError& e) {
  // Standard input shows as <stdin>; without a line the byte is not shown either.
  std::string where = file == "-" ? "<stdin>" : file;
  if (e.line && e.offset) return fmt::format("{}: line {} (byte {}): {}", where, *e.line, *e.offset, e.message);
  if (e.line) return fmt::format("{}: line {}: {}", where, *e.line, e.message);
  return fmt::format("{}: {}", where, e.message);
}

// Drops the directory and the last extension but keeps a leading dot, so .audit-version.json gives
// .audit-version and a file named .x stays .x.
std::string file_stem(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

bool is_default_report_name(std::string_view stem) {
  // Requires "audit-", eight digits, '-' and six digits: 21 characters, '-' at index 14, and
  // digits at indices 6 to 13 and 15 to 20.
  if (stem.size() != 21 || !starts_with(stem, "audit-") || stem[14] != '-') return false;
  for (std::size_t i = 6; i < stem.size(); ++i)
    if (i != 14 && (stem[i] < '0' || stem[i] > '9')) return false;
  return true;
}

Result<std::vector<HostRun>, InputError> parse_input(std::string_view text, const std::string& file,
                                                     const std::optional<std::string>& host) {
  // UTF-8 is checked before anything else, so a bad byte is reported at its offset even inside a
  // JSON string or a row.
  if (!is_valid_utf8(text)) {
    std::size_t off = first_invalid_utf8(text).value_or(0);
    return at(text, off, "not valid UTF-8");
  }
  if (starts_with(text, kHeaderStart)) {
    auto header = parse_header(text);
    if (!header) return header.error();
    // A body whose first non-space character is '{' is read as one JSON document, and anything
    // else goes to the table reader. There an empty body yields a run with no results, while a
    // blank line before the first row is refused.
    std::size_t pos = header->body;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '{') return json_documents(text, header->body, file, host, *header);
    return table_rows(text, *header, file, host);
  }
  std::size_t pos = 0;
  while (pos < text.size() && is_space(text[pos])) ++pos;
  // Whitespace-only text gets a plain message with no position.
  if (pos == text.size()) return InputError{"empty input", std::nullopt, std::nullopt};
  if (text[pos] != '{')
    return at(text, pos, "not an audit report, JSON document or node error record");
  return json_documents(text, pos, file, host, std::nullopt);
}

}  // namespace corvane::report
