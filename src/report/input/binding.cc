/*
 * Turns one input's parsed documents into host runs, taking each run's host from the collector's
 * naming rather than from what a document claims. collector_name derives a name from the file, or
 * from --host. is_combined_name tells a combined .tsv output from one host's file. bind_runs reads
 * the binding and the combined flag from InputOrigin and then binds or self-names each document,
 * rejecting the whole input at the first document it cannot place.
 */
#include "report/input/binding.h"

#include <fmt/format.h>

#include "report/input/collector_paths.h"
#include "report/input/time_parse.h"
#include "text.h"

namespace corvane::report {
namespace {

// Invalid UTF-8 bytes as \xNN, so that a name reaches every output as text.
std::string visible_name(std::string_view bytes) {
  // Valid text is returned untouched; only invalid text is walked one sequence at a time.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
      // gives 4, and a stray continuation byte or 0xF8 and above gives 0. For "n\xff\x80de", 0xFF
      // and 0x80 both give 0, so the result is n\xFF\x80de.
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      // A truncated or malformed sequence costs only its lead byte; the bytes after it are tried
      // again as starts of their own.
      if (len == 0 || i + len > bytes.size() || !is_valid_utf8(bytes.substr(i, len))) {
        out += fmt::format("\\x{:02X}", c);
        ++i;
        continue;
      }
    }
    out += bytes.substr(i, len);
    i += len;
  }
  return out;
}

}  // namespace

std::optional<std::string> collector_name(const std::string& file, const std::optional<std::string>& host) {
  if (file != "-") {
    std::string stem = file_stem(file);
    // Six is the length of ".error", so stor1.error.json and stor1.json both give stor1.
    if (stem.ends_with(".error")) stem.resize(stem.size() - 6);
    // A usable file name wins over --host; standard input, an empty stem or a default report name
    // fall back to host, which may itself be empty.
    if (!stem.empty() && !is_default_report_name(stem)) return visible_name(stem);
  }
  return host;
}

bool is_combined_name(const std::string& file) {
  if (file == "-" || !file.ends_with(".tsv")) return false;
  // A .tsv directly inside a run directory is one host's file, whatever its name.
  return !parse_run_name(base_name(dir_name(file)));
}

Result<std::vector<HostRun>, InputError> bind_runs(std::vector<InputDoc> docs, const InputOrigin& origin) {
  // A bound input speaks for its host alone, whatever it holds.
  const bool bound = origin.bound && (docs.size() == 1 || !origin.combined_name);
  // Getting here with several documents means the name is not a combined output's, so the extra
  // document is bad input, reported at the second document's offset.
  if (bound && docs.size() > 1)
    return InputError{fmt::format("a second document in the input of {}: one input speaks for one host (a remote "
                                  "audit's combined output is read from a .tsv file or standard input)",
                                  *origin.bound),
                      std::nullopt, docs[1].offset};
  std::vector<HostRun> runs;
  for (auto& doc : docs) {
    HostRun run;
    // The host comes from the binding first and the document's own name second; with neither, the
    // whole input is rejected, with a message chosen by why no name exists.
    if (bound) {
      run.host = *origin.bound;
    } else if (doc.origin_host) {
      run.host = *doc.origin_host;
    } else if (docs.size() > 1) {
      return InputError{"a document of this combined output names no host", std::nullopt, doc.offset};
    } else if (origin.file == "-") {
      return InputError{"standard input names no host: give --host NAME", std::nullopt, std::nullopt};
    } else {
      return InputError{fmt::format("'{}' is a default report name, not a host name: give --host NAME",
                                    file_stem(origin.file)),
                        std::nullopt, std::nullopt};
    }
    if (run.host.size() > kMaxHostName)
      return InputError{fmt::format("host name longer than {} bytes", kMaxHostName), std::nullopt, std::nullopt};
    run.source.file = origin.file;
    run.source.time = doc.time;
    run.source.version = doc.version;
    run.source.collected = origin.collected;
    run.source.offset = doc.offset;
    run.source.self_named = !bound;
    // The document's own name is kept only when it differs, so that it can be shown beside the
    // collector's.
    if (doc.origin_host && *doc.origin_host != run.host) run.source.origin_host = doc.origin_host;
    run.error = std::move(doc.error);
    // A document with neither an error nor results becomes a no_results error, so every error-free
    // run has at least one result.
    if (!run.error && doc.results.empty()) run.error = NodeError{"no_results", "the document holds no result"};
    run.results = std::move(doc.results);
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace corvane::report
