/*
 * Parses the collector's incomplete-run marker and turns its file into an IncompleteRun.
 * parse_run_marker walks the JSON object once with JsonReader, keeping only the first content
 * problem in bad while a syntax error from the reader ends the walk at once. read_run_marker
 * checks the path with lstat, reads it within kMaxRunMarkerBytes and hands the bytes to the
 * parser, turning each failure into the run's problem text.
 */
#include "report/input/run_marker.h"

#include <fmt/format.h>

#include "json/json_reader.h"
#include "platform.h"
#include "report/input/collector_paths.h"
#include "report/input/time_parse.h"
#include "text.h"

namespace corvane::report {
namespace {

// Errors tied to a byte offset; read_run_marker shows that offset as "(at byte N)".
InputError at(std::size_t offset, std::string message) {
  return InputError{std::move(message), std::nullopt, offset};
}

InputError whole(std::string message) { return InputError{std::move(message), std::nullopt, std::nullopt}; }

}  // namespace

Result<RunMarker, InputError> parse_run_marker(std::string_view text) {
  if (text.size() > kMaxRunMarkerBytes) return whole(fmt::format("larger than {} bytes", kMaxRunMarkerBytes));
  if (!is_valid_utf8(text)) return whole("not valid UTF-8");
  JsonReader r(text, 0);
  if (r.peek() != '{') return at(r.pos(), "not a JSON object");
  std::optional<UtcTime> started;
  std::optional<std::vector<std::string>> hosts;
  std::optional<InputError> bad;
  // A later duplicate "started" or "hosts" replaces the earlier value, and members other than
  // these two are skipped whatever their shape.
  auto read = r.object([&](const std::string& key, std::size_t key_at) -> JsonReader::Status {
    if (key == "started") {
      auto value = r.string();
      if (!value) return value.error();
      started = parse_utc_time(*value);
      if (!started && !bad) bad = at(key_at, "\"started\" must be an RFC 3339 UTC time");
      return Unit{};
    }
    if (key != "hosts") return r.skip();
    if (r.peek() != '[') {
      if (!bad) bad = at(key_at, "\"hosts\" must be an array of host names");
      return r.skip();
    }
    hosts.emplace();
    return r.array([&](std::size_t, std::size_t element_at) -> JsonReader::Status {
      if (r.peek() != '"') {
        if (!bad) bad = at(element_at, "\"hosts\" must be an array of host names");
        return r.skip();
      }
      auto name = r.string();
      if (!name) return name.error();
      // Length is counted in bytes only, so "stor 2" passes; a bad name is still pushed, since bad
      // already fails the parse.
      if ((name->empty() || name->size() > kMaxHostName) && !bad)
        bad = at(element_at, fmt::format("a host name must be 1 to {} bytes", kMaxHostName));
      hosts->push_back(std::move(*name));
      return Unit{};
    });
  });
  // A syntax error outranks a content error, which outranks trailing text and missing members: for
  // {"hosts": []} the walk succeeds and nothing is bad, so the result is no "started" at offset 0.
  if (!read) return at(read.error().offset, read.error().message);
  if (bad) return *bad;
  r.skip_space();
  if (r.pos() != text.size()) return at(r.pos(), "text after the marker's object");
  if (!started) return at(0, "no \"started\"");
  if (!hosts) return at(0, "no \"hosts\"");
  return RunMarker{*started, std::move(*hosts)};
}

std::optional<IncompleteRun> read_run_marker(const std::string& dir, RunMarker& marker) {
  // Cleared first so a caller never sees hosts from an earlier directory when this call returns no
  // run or a problem.
  marker = RunMarker{};
  IncompleteRun run;
  run.marker = join_path(dir, std::string(kRunMarkerName));
  auto meta = platform().lstat(run.marker);
  if (!meta) {
    // Only a missing marker means a complete run; any other lstat failure is the problem of an
    // incomplete one.
    if (meta.error().not_found()) return std::nullopt;
    run.problem = meta.error().message();
    return run;
  }
  // The marker is the collector's own file: a link or a directory is none of
  // its, and the run is no less incomplete for that.
  if (!meta->is_regular()) {
    run.problem = "not a regular file";
    return run;
  }
  auto bytes = platform().read_input(run.marker, kMaxRunMarkerBytes);
  if (!bytes) {
    run.problem = read_error(bytes.error(), kMaxRunMarkerBytes).message;
    return run;
  }
  auto parsed = parse_run_marker(bytes->bytes);
  if (!parsed) {
    const InputError& e = parsed.error();
    run.problem = e.offset ? fmt::format("{} (at byte {})", e.message, *e.offset) : e.message;
    return run;
  }
  marker = std::move(*parsed);
  run.started = marker.started;
  run.hosts = marker.hosts.size();
  return run;
}

}  // namespace corvane::report
