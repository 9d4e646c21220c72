/*
 * Turns waiver-file text into Waiver values and decides whether a waiver covers a result.
 * parse_waivers checks the size and UTF-8, then scans the first YAML document for aliases with
 * AliasFinder. It then loads the document with yaml-cpp and hands each list entry to waiver(),
 * which checks the keys and reads the fields through scalar(). Every failure becomes an InputError
 * with the 1-based line and 0-based byte of the offending node, and the first failure ends the
 * parse.
 */
#include "report/input/waivers.h"

#include <fnmatch.h>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include "report/input/time_parse.h"
#include "text.h"

namespace corvane::report {
namespace {

// A node with no position has a negative mark line; its error then carries no line or byte rather
// than a wrapped number.
InputError at(const YAML::Node& n, std::string message) {
  const YAML::Mark m = n.Mark();
  if (m.line < 0) return InputError{std::move(message), std::nullopt, std::nullopt};
  return InputError{std::move(message), static_cast<std::size_t>(m.line) + 1, static_cast<std::size_t>(m.pos)};
}

// A missing key gives the fallback unless it is required. A present key must be a scalar, and a
// required one must not be empty. The error for a missing key points at the entry, and other
// errors point at the value.
Result<std::string, InputError> scalar(const YAML::Node& entry, const char* key, bool required,
                                       std::string fallback = "") {
  YAML::Node v = entry[key];
  if (!v) {
    if (required) return at(entry, fmt::format("waiver without \"{}\"", key));
    return fallback;
  }
  if (!v.IsScalar()) return at(v, fmt::format("waiver \"{}\" is not a text", key));
  std::string s = v.as<std::string>();
  if (required && s.empty()) return at(v, fmt::format("waiver with an empty \"{}\"", key));
  return s;
}

// Finds the first alias: an alias repeats a node wherever it is used, so a
// small file could stand for a huge one; waiver files have no need of them.
class AliasFinder : public YAML::EventHandler {
 public:
  // Mark of the first alias; later aliases are ignored so the error names the earliest.
  std::optional<YAML::Mark> alias;
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    if (!alias) alias = mark;
  }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Unlike at(), this takes the mark as given, with no check for a missing position.
InputError at_mark(const YAML::Mark& m, std::string message) {
  return InputError{std::move(message), static_cast<std::size_t>(m.line) + 1, static_cast<std::size_t>(m.pos)};
}

Result<Waiver, InputError> waiver(const YAML::Node& entry) {
  if (!entry.IsMap()) return at(entry, "waiver is not a map of check, hosts, reason, expires, status");
  static const std::set<std::string> kKeys = {"check", "hosts", "reason", "expires", "status"};
  std::set<std::string> seen;
  // Keys are checked before any value, so an unknown or repeated key is reported even when a
  // required key is also missing; a non-scalar key becomes the empty string and is reported as
  // unknown.
  for (const auto& kv : entry) {
    std::string key = kv.first.IsScalar() ? kv.first.as<std::string>() : "";
    if (kKeys.count(key) == 0) return at(kv.first, fmt::format("unknown waiver key '{}'", key));
    if (!seen.insert(key).second) return at(kv.first, fmt::format("waiver key '{}' given twice", key));
  }
  Waiver w;
  // yaml-cpp marks count lines from 0, so adding 1 gives the line as an editor shows it.
  w.line = static_cast<std::size_t>(entry.Mark().line) + 1;
  auto check = scalar(entry, "check", true);
  if (!check) return check.error();
  auto hosts = scalar(entry, "hosts", false, "*");
  if (!hosts) return hosts.error();
  if (hosts->empty()) return at(entry["hosts"], "waiver with an empty \"hosts\" pattern");
  auto status = scalar(entry, "status", false);
  if (!status) return status.error();
  // Fields are read in the order check, hosts, status, reason, expires, which decides which error
  // a waiver with several faults reports.
  if (!status->empty()) {
    if (*status == "FAIL")
      w.status = Status::FAIL;
    else if (*status == "WARN")
      w.status = Status::WARN;
    else
      return at(entry["status"], fmt::format("waiver \"status\" is FAIL or WARN, not '{}'", *status));
  }
  auto reason = scalar(entry, "reason", true);
  if (!reason) return reason.error();
  auto expires = scalar(entry, "expires", true);
  if (!expires) return expires.error();
  auto day = parse_date(*expires);
  if (!day) return at(entry["expires"], fmt::format("waiver \"expires\" is not a date YYYY-MM-DD: '{}'", *expires));
  w.check = *check;
  w.hosts = *hosts;
  w.reason = *reason;
  w.expires = *expires;
  // The day from parse_date is moved on by 86400 seconds. waiver_expired tests now >= expires_at,
  // so a day starting at second D stays valid until D + 86400, through the whole named day.
  w.expires_at = *day + 86400;
  return w;
}

}  // namespace

Result<std::vector<Waiver>, InputError> parse_waivers(std::string_view text) {
  if (text.size() > kMaxWaiverBytes) return InputError{"larger than 1 MiB", std::nullopt, std::nullopt};
  if (auto bad = first_invalid_utf8(text)) {
    std::size_t off = *bad;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(off), '\n'));
    return InputError{"not valid UTF-8", line, off};
  }
  YAML::Node root;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    AliasFinder finder;
    // One document, as YAML::Load reads (asking for more can loop for ever on
    // some malformed input).
    parser.HandleNextDocument(finder);
    // Returning here means YAML::Load never expands the aliases.
    if (finder.alias) return at_mark(*finder.alias, "aliases are not allowed in a waiver file");
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return InputError{e.msg, static_cast<std::size_t>(e.mark.line) + 1, static_cast<std::size_t>(e.mark.pos)};
  }
  std::vector<Waiver> out;
  // Conversions inside waiver() can throw yaml-cpp exceptions too; they are reported the same way
  // as load errors.
  try {
    // An empty or comment-only file loads as null and means no waivers.
    if (root.IsNull()) return out;
    // A map holding "waivers" is unwrapped; any other map stays as the list and fails the sequence
    // check below.
    YAML::Node list = root.IsMap() && root["waivers"] ? root["waivers"] : root;
    if (list.IsNull()) return out;
    if (!list.IsSequence()) return at(list, "expected a list of waivers");
    for (const auto& entry : list) {
      auto w = waiver(entry);
      if (!w) return w.error();
      out.push_back(std::move(*w));
    }
  } catch (const YAML::Exception& e) {
    return InputError{e.msg, static_cast<std::size_t>(e.mark.line) + 1, static_cast<std::size_t>(e.mark.pos)};
  }
  return out;
}

bool waiver_covers(const Waiver& w, std::string_view check_id, const std::string& host, Status status) {
  // A waiver with a status covers results only up to that severity, so a WARN waiver stops
  // covering a check once it reports FAIL; a waiver without a status covers any severity.
  if (w.status && severity(status) > severity(*w.status)) return false;
  // fnmatch with no flags lets * match '.' and '/' as well, so "stor[12].*" matches stor1.lab but
  // not stor3.lab.
  return w.check == check_id && ::fnmatch(w.hosts.c_str(), host.c_str(), 0) == 0;
}

}  // namespace corvane::report
