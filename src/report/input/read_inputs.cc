#include "report/input/read_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "report/input/binding.h"
#include "report/input/collector_paths.h"
#include "report/input/expected_hosts.h"
#include "report/input/run_marker.h"
#include "report/input/version_record.h"
#include "report/model/choose_newest.h"

namespace corvane::report {
namespace {

// The files a path stands for, or the message for a path that cannot be
// read; is_dir tells whether it is a directory.
Result<std::vector<std::string>, std::string> expand(const std::string& path, bool& is_dir) {
  is_dir = false;
  if (path == "-") return std::vector<std::string>{path};
  auto meta = platform().stat(path);
  if (!meta) return describe(path, InputError{meta.error().message(), std::nullopt, std::nullopt});
  if (!meta->is_dir()) return std::vector<std::string>{path};
  is_dir = true;
  auto listed = visible_entries(path);
  if (!listed) return listed.error();
  std::vector<std::string> files;
  for (auto& [full, m] : *listed)
    if (m.is_regular()) files.push_back(std::move(full));
  return files;
}

// The 1-based line of a byte offset.
std::size_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// A directory's marker of a run that did not end: the run is noted, and
// each host the marker lists that none of the directory's runs (from
// first_run on) names is not audited, at the run's time, so that a newer
// run of it from another input still wins.
void note_marker(const std::string& dir, std::size_t first_run, std::vector<HostRun>& runs,
                 std::vector<IncompleteRun>& incomplete) {
  RunMarker marker;
  auto run = read_run_marker(dir, marker);
  if (!run) return;
  std::unordered_set<std::string> named;
  for (std::size_t i = first_run; i < runs.size(); ++i) named.insert(runs[i].host);
  auto meta = platform().lstat(run->marker);
  UtcTime collected = collected_at(run->marker, meta ? meta->modified : std::nullopt);
  for (const auto& host : marker.hosts)
    if (named.insert(host).second)
      runs.push_back(not_audited_run(host, run->marker, collected, std::string(kMissingStage),
                                     std::string(kInterruptedReason)));
  incomplete.push_back(std::move(*run));
}

}  // namespace

ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going, bool statuses_only) {
  ReadOutcome out;
  std::vector<std::string> given = paths.empty() ? std::vector<std::string>{"-"} : paths;
  std::vector<HostRun> runs;
  VersionRecords records;
  std::vector<IncompleteRun> incomplete;
  for (const auto& path : given) {
    bool is_dir = false;
    auto files = expand(path, is_dir);
    if (!files) {
      out.errors.push_back(files.error());
      ++out.unbound;
      if (!keep_going) break;
      continue;
    }
    const std::size_t first_run = runs.size();
    for (const auto& file : *files) {
      auto bytes = platform().read_input(file, kMaxInputBytes);
      // Only a regular file's name is the collector's; a pipe names nothing.
      const bool regular = file != "-" && (!bytes || bytes->modified);
      InputOrigin origin{file, regular ? collector_name(file, host) : host,
                         collected_at(file, bytes ? bytes->modified : std::nullopt), regular && is_combined_name(file)};
      Result<std::vector<HostRun>, InputError> got = InputError{"", std::nullopt, std::nullopt};
      if (!bytes) {
        got = read_error(bytes.error(), kMaxInputBytes);
      } else if (auto docs = parse_input(bytes->bytes); !docs) {
        got = docs.error();
      } else {
        got = bind_runs(std::move(*docs), origin);
        if (!got && got.error().offset && !got.error().line) {
          InputError e = got.error();
          e.line = line_at(bytes->bytes, *e.offset);
          got = std::move(e);
        }
      }
      if (got) {
        if (!statuses_only) {
          // A document without a version (JSON has no header) takes the
          // collector's record beside it; a bad record hides no run.
          std::size_t before = out.errors.size();
          for (auto& r : *got)
            if (!r.source.version && !r.error) r.source.version = records.version_for(file, out.errors);
          out.unbound += out.errors.size() - before;
        }
        for (auto& r : *got) {
          if (statuses_only)
            for (auto& result : r.results) {
              std::string().swap(result.output);
              std::string().swap(result.suggestion);
              result.origin_host.reset();
            }
          runs.push_back(std::move(r));
        }
        continue;
      }
      out.errors.push_back(describe(file, got.error()));
      if (!keep_going) break;
      // One broken input hides no other host: its bound host is shown as not audited.
      if (origin.bound)
        runs.push_back(not_audited_run(*origin.bound, file, origin.collected, "bad_document",
                                       fmt::format("bad document: {}", describe(file, got.error()))));
      else
        ++out.unbound;
    }
    if (!keep_going && !out.errors.empty()) break;
    if (is_dir) note_marker(path, first_run, runs, incomplete);
  }
  out.set = choose_newest(std::move(runs));
  out.set.incomplete = std::move(incomplete);
  return out;
}

}  // namespace corvane::report
