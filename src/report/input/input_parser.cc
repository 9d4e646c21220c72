/*
 * Parses one input text into documents. After a UTF-8 check and an optional byte order mark, a "#
 * Audit run @ " header line marks a report file whose body is either one JSON document or
 * tab-separated rows; without a header the text is a sequence of JSON documents. Each JSON object,
 * read through JsonReader callbacks, becomes an audit document with results or a node error
 * record, and an id set kept per document refuses a check that appears twice. Each failure becomes
 * an InputError with a line and a byte offset into the full text, which describe() joins to the
 * file name.
 */
#include "report/input/input_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "check_ids.h"
#include "json/json_reader.h"
#include "result_document.h"
#include "report/input/time_parse.h"
#include "text.h"

namespace corvane::report {
namespace {

constexpr std::string_view kHeaderStart = "# Audit run @ ";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t line_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

InputError at(std::string_view text, std::size_t offset, std::string message) {
  return InputError{std::move(message), line_of(text, offset), offset};
}

InputError at(std::string_view text, const JsonFault& f) { return at(text, f.offset, f.message); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<Status> parse_status(std::string_view s) {
  if (s == "PASS") return Status::PASS;
  if (s == "FAIL") return Status::FAIL;
  if (s == "WARN") return Status::WARN;
  return std::nullopt;
}

bool known_check(std::string_view id) { return is_check_id(id); }

// The header's time and version apply to every document of the file, ahead of a document's own
// time.
struct Header {
  UtcTime time;
  std::string version;
  std::size_t body = 0;  // offset after the header line
};

// Called only when the text at start begins with kHeaderStart, so the prefix is cut without a
// check; the version is everything after " | version: " (12 bytes) up to the line end, capped.
Result<Header, InputError> parse_header(std::string_view text, std::size_t start) {
  std::size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view rest = line.substr(kHeaderStart.size());
  auto bar = rest.find(" | version: ");
  if (bar == std::string_view::npos) return at(text, start, "header line without \" | version: \"");
  auto time = parse_utc_time(rest.substr(0, bar));
  if (!time) return at(text, start, fmt::format("header line: bad time '{}'", rest.substr(0, bar)));
  return Header{*time, cap_header_text(rest.substr(bar + 12)), end == std::string_view::npos ? text.size() : end + 1};
}

// The position is taken before the string is read, so a bad time is reported at its value.
Result<UtcTime, JsonFault> time_value(JsonReader& r, std::string_view what) {
  std::size_t at = r.pos();
  auto s = r.string();
  if (!s) return s.error();
  auto t = parse_utc_time(*s);
  if (!t) return JsonFault{fmt::format("bad \"{}\": not an RFC 3339 UTC time from 1970 to 9999", what), at};
  return *t;
}

Result<std::string, JsonFault> host_value(std::size_t at, std::string text) {
  if (text.size() > kMaxHostName) return JsonFault{fmt::format("host name longer than {} bytes", kMaxHostName), at};
  return text;
}

// One result object; ids names the checks already met in this document.
Result<CheckResult, JsonFault> result_object(JsonReader& r, std::size_t index, std::size_t start,
                                             std::set<std::string>& ids, bool& has_origin) {
  CheckResult cr;
  bool id = false, status = false;
  has_origin = false;
  std::size_t id_at = start;
  auto got = r.object([&](const std::string& key, std::size_t key_at) -> JsonReader::Status {
    std::size_t value_at = r.pos();
    namespace m = result_member;
    if (key == m::kCheckId || key == m::kStatus || key == m::kOutput || key == m::kSuggestion) {
      auto v = r.string();
      if (!v) return v.error();
      if (key == m::kCheckId) {
        cr.check_id = std::move(*v);
        id = true;
        id_at = key_at;
      } else if (key == m::kStatus) {
        auto s = parse_status(*v);
        if (!s) return JsonFault{fmt::format("result {}: unknown status '{}'", index + 1, *v), value_at};
        cr.status = *s;
        status = true;
      } else {
        (key == m::kOutput ? cr.output : cr.suggestion) = cap_text(std::move(*v));
      }
    } else if (key == m::kTimestamp) {
      // A null timestamp is read past and leaves the result without one.
      if (r.peek() == 'n') return r.skip();
      auto t = time_value(r, "timestamp");
      if (!t) return JsonFault{fmt::format("result {}: {}", index + 1, t.error().message), t.error().offset};
      cr.timestamp = *t;
    } else if (key == m::kOriginHost) {
      auto v = r.string_or_null();
      if (!v) return v.error();
      // A null or empty origin_host counts as absent and leaves has_origin false.
      if (*v && !(*v)->empty()) {
        auto h = host_value(value_at, std::move(**v));
        if (!h) return h.error();
        cr.origin_host = std::move(*h);
        has_origin = true;
      }
    } else {
      // Members this parser does not know are read past and ignored.
      return r.skip();
    }
    return Unit{};
  });
  if (!got) return got.error();
  // A missing field is reported at the result object's start; an unknown or repeated id at its
  // "check_id" key. The ids set covers every result of one document.
  if (!id) return JsonFault{fmt::format("result {} has no \"check_id\"", index + 1), start};
  if (!status) return JsonFault{fmt::format("result {} ({}) has no \"status\"", index + 1, cr.check_id), start};
  if (!known_check(cr.check_id))
    return JsonFault{fmt::format("result {}: unknown check id '{}'", index + 1, cr.check_id), id_at};
  if (!ids.insert(cr.check_id).second)
    return JsonFault{fmt::format("result {}: check '{}' appears twice in one document", index + 1, cr.check_id), id_at};
  return cr;
}

// One JSON document (an audit's or a node error record) starting at pos.
Result<InputDoc, InputError> json_document(std::string_view text, JsonReader& r, const std::optional<Header>& header) {
  InputDoc doc;
  doc.offset = r.pos();
  // A header's time wins: own_time fills doc.time only when no header set it.
  if (header) {
    doc.time = header->time;
    doc.version = header->version;
  }
  bool has_results = false;
  std::optional<std::string> host, error, stage;
  std::optional<UtcTime> own_time;
  std::optional<std::size_t> first_origin_at;
  std::set<std::string> ids;
  auto got = r.object([&](const std::string& key, std::size_t) -> JsonReader::Status {
    std::size_t value_at = r.pos();
    if (key == "results") {
      has_results = true;
      return r.array([&](std::size_t i, std::size_t at) -> JsonReader::Status {
        if (r.peek() != '{') return r.fault(fmt::format("result {} is not an object", i + 1));
        bool has_origin = false;
        auto cr = result_object(r, i, at, ids, has_origin);
        if (!cr) return cr.error();
        // The first result that names an origin host sets the document's host; a later one naming
        // another host is refused, while results that name none are accepted.
        if (cr->origin_host) {
          if (!doc.origin_host) {
            doc.origin_host = cr->origin_host;
            first_origin_at = at;
          } else if (*doc.origin_host != *cr->origin_host) {
            return JsonFault{fmt::format("result {} names host '{}' and an earlier one '{}': a document speaks for one host",
                                         i + 1, *cr->origin_host, *doc.origin_host),
                             at};
          }
        }
        doc.results.push_back(std::move(*cr));
        return Unit{};
      });
    }
    if (key == "timestamp" || key == "time") {
      auto t = time_value(r, key);
      if (!t) return t.error();
      own_time = *t;
      return Unit{};
    }
    if (key == "host" || key == "error" || key == "stage") {
      auto v = r.string();
      if (!v) return v.error();
      if (key == "host") {
        auto h = host_value(value_at, std::move(*v));
        if (!h) return h.error();
        host = std::move(*h);
      } else {
        (key == "error" ? error : stage) = cap_text(std::move(*v));
      }
      return Unit{};
    }
    return r.skip();
  });
  if (!got) return at(text, got.error());
  if (!doc.time) doc.time = own_time;
  // An empty results array still makes an audit document; a document with results may not also
  // carry error or stage.
  if (has_results) {
    if (error || stage) return at(text, doc.offset, "both an audit document and a node error record");
    return doc;
  }
  // Without results the object must be an error record; error is checked first, so an object with
  // none of these fields is reported as neither form.
  if (!error) return at(text, doc.offset, "neither an audit document nor a node error record");
  if (!host) return at(text, doc.offset, "node error record has no \"host\"");
  if (!stage) return at(text, doc.offset, "node error record has no \"stage\"");
  if (*stage != "unreachable" && *stage != "timeout" && *stage != "failed")
    return at(text, doc.offset, fmt::format("node error record: unknown stage '{}'", *stage));
  if (host->empty()) return at(text, doc.offset, "node error record with an empty \"host\"");
  doc.origin_host = std::move(*host);
  doc.error = NodeError{std::move(*stage), std::move(*error)};
  return doc;
}

// Without a header any number of documents may follow one another; with a header, exactly one.
Result<std::vector<InputDoc>, InputError> json_documents(std::string_view text, std::size_t pos,
                                                         const std::optional<Header>& header) {
  std::vector<InputDoc> docs;
  JsonReader r(text, pos);
  while (true) {
    char c = r.peek();
    if (r.pos() == text.size()) break;
    // The message depends on the count: a first byte other than '{' means the input is none of the
    // accepted forms, a later one means something other than a document follows.
    if (c != '{') return at(text, r.pos(), docs.empty() ? "not an audit report, JSON document or node error record"
                                                        : "expected a JSON document");
    auto doc = json_document(text, r, header);
    if (!doc) return doc.error();
    docs.push_back(std::move(*doc));
    // A report file holds exactly one document.
    if (header && r.peek() != '\0') return at(text, r.pos(), "text after the report's JSON document");
  }
  if (docs.empty()) return at(text, r.pos(), "no JSON document");
  return docs;
}

// Where a line starts a row: "check_id TAB status TAB" with a known status.
bool row_start(std::string_view line) {
  // t1 == 0 refuses an empty check id; only the status field is checked here, so output and
  // suggestion may hold anything.
  auto t1 = line.find('\t');
  if (t1 == 0 || t1 == std::string_view::npos) return false;
  auto t2 = line.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return false;
  return parse_status(line.substr(t1 + 1, t2 - t1 - 1)).has_value();
}

// The rows of a table-form report; CRLF line ends count as line ends.
Result<std::vector<InputDoc>, InputError> table_rows(std::string_view text, const Header& header) {
  // All rows form a single document with the header's time and version, and each result's
  // timestamp is that time.
  InputDoc doc;
  doc.offset = header.body;
  doc.time = header.time;
  doc.version = header.version;
  auto line_at = [&](std::size_t pos) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::pair{line, end};
  };
  // Row starts, then each row runs up to the line end before the next start.
  std::vector<std::size_t> starts;
  // First pass: each line must start a row or, after the first row, continue the previous row's
  // text; a continuation line with two or more tabs looks like a row and is refused as having an
  // unknown status.
  for (std::size_t pos = header.body; pos < text.size();) {
    auto [line, end] = line_at(pos);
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
  std::set<std::string> ids;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A row runs from its start to the byte before the next row's start, which leaves out the '\n'
    // that ends it; the last row runs to the end of the text.
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    std::string_view raw = text.substr(starts[i], end - starts[i]);
    std::string row;
    row.reserve(raw.size());
    // A CR is removed only before an LF or at the row's end, so CR LF becomes LF inside a row of
    // several lines while a lone inner CR is kept.
    for (std::size_t k = 0; k < raw.size(); ++k)
      if (!(raw[k] == '\r' && (k + 1 == raw.size() || raw[k + 1] == '\n'))) row += raw[k];
    // The last row may still end in the text's final '\n', which is not part of its suggestion.
    if (i + 1 == starts.size() && row.ends_with('\n')) row.pop_back();
    // t1 and t2 exist because row_start accepted this row's first line; the rest must hold exactly
    // one more tab, so "id\tPASS\tout\tsug" gives output "out" and suggestion "sug", and a tab in
    // a continuation line makes the row too long.
    auto t1 = row.find('\t');
    auto t2 = row.find('\t', t1 + 1);
    std::string_view rest = std::string_view(row).substr(t2 + 1);
    auto t3 = rest.find('\t');
    if (t3 == std::string_view::npos || rest.find('\t', t3 + 1) != std::string_view::npos)
      return at(text, starts[i], "row needs exactly four tab-separated fields");
    CheckResult r;
    r.check_id = row.substr(0, t1);
    if (!known_check(r.check_id)) return at(text, starts[i], fmt::format("unknown check id '{}'", r.check_id));
    if (!ids.insert(r.check_id).second)
      return at(text, starts[i], fmt::format("check '{}' appears twice in one report", r.check_id));
    r.status = *parse_status(std::string_view(row).substr(t1 + 1, t2 - t1 - 1));
    r.output = cap_text(std::string(rest.substr(0, t3)));
    r.suggestion = cap_text(std::string(rest.substr(t3 + 1)));
    r.timestamp = header.time;
    doc.results.push_back(std::move(r));
  }
  return std::vector<InputDoc>{std::move(doc)};
}

}  // namespace

std::string describe(const std::string& file, const InputError& e) {
  std::string where = file == "-" ? "<stdin>" : file;
  if (e.line && e.offset) return fmt::format("{}: line {} (byte {}): {}", where, *e.line, *e.offset, e.message);
  if (e.line) return fmt::format("{}: line {}: {}", where, *e.line, e.message);
  return fmt::format("{}: {}", where, e.message);
}

// Only a TooLarge error is reworded, naming the limit in MiB when it is a whole number of them:
// kMaxExpectedHostsBytes, 16 << 20, reads "larger than 16 MiB"; other limits are given in bytes.
InputError read_error(const IoError& e, std::size_t limit) {
  if (e.kind != IoError::Kind::TooLarge) return InputError{e.message(), std::nullopt, std::nullopt};
  std::string size = limit % (1u << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
  return InputError{"larger than " + size, std::nullopt, std::nullopt};
}

// Drops the directory and only the last extension: "n2.error.json" gives "n2.error"; dot > 0 keeps
// a name with a leading dot, such as ".incomplete", whole.
std::string file_stem(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

// Accepts exactly "audit-", eight digits, '-' and six digits (21 bytes, '-' at index 14), as in
// "audit-20250101-000000"; the digits are not checked as a date.
bool is_default_report_name(std::string_view stem) {
  if (stem.size() != 21 || !starts_with(stem, "audit-") || stem[14] != '-') return false;
  for (std::size_t i = 6; i < stem.size(); ++i)
    if (i != 14 && (stem[i] < '0' || stem[i] > '9')) return false;
  return true;
}

// Text over kMaxText is cut 64 bytes short of it to leave room for the marker, then moved back
// past UTF-8 continuation bytes (10xxxxxx) so no character is split; the marker counts every byte
// left out.
std::string cap_text(std::string text) {
  if (text.size() <= kMaxText) return text;
  std::size_t keep = kMaxText - 64;  // room for the marker
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string marker = fmt::format(" [\u2026 {} more bytes left out]", text.size() - keep);
  text.resize(keep);
  text += marker;
  return text;
}

// Cut to leave room for the three-byte ellipsis and moved back to a character boundary in the same
// way, so the result fits within kMaxHeaderText.
std::string cap_header_text(std::string_view text) {
  if (text.size() <= kMaxHeaderText) return std::string(text);
  constexpr std::string_view kMarker = "\u2026";
  std::size_t keep = kMaxHeaderText - kMarker.size();
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return std::string(text.substr(0, keep)) + std::string(kMarker);
}

Result<std::vector<InputDoc>, InputError> parse_input(std::string_view text) {
  // The whole text is checked first, so later steps may treat it as valid UTF-8 and a bad byte is
  // reported with its own line.
  if (auto bad = first_invalid_utf8(text)) return at(text, *bad, "not valid UTF-8");
  // A byte order mark is passed over to find the form, but offsets and lines still count from the
  // text's first byte.
  std::size_t start = text.starts_with(kBom) ? kBom.size() : 0;
  if (text.substr(start).starts_with(kHeaderStart)) {
    auto header = parse_header(text, start);
    if (!header) return header.error();
    std::size_t pos = header->body;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '{') return json_documents(text, header->body, *header);
    return table_rows(text, *header);
  }
  std::size_t pos = start;
  while (pos < text.size() && is_space(text[pos])) ++pos;
  // Empty or whitespace-only text is refused here, at its end offset.
  if (pos == text.size()) return at(text, pos, "empty input");
  return json_documents(text, start, std::nullopt);
}

}  // namespace corvane::report
