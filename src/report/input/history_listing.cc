#include "report/input/history_listing.h"

#include <algorithm>

#include "report/input/collector_paths.h"
#include "report/input/input_parser.h"
#include "report/input/run_marker.h"
#include "report/input/time_parse.h"

namespace corvane::report {
namespace {

UtcTime modified_or_epoch(const FileMeta& m) { return m.modified.value_or(UtcTime{}); }

// Whether a directory entry belongs to a stored run of this kind.
bool belongs(StoredRun::Kind kind, const std::string& path, const FileMeta& meta) {
  if (!meta.is_regular()) return false;
  return kind == StoredRun::Kind::Directory || !is_default_report_name(file_stem(path));
}

// A run of a directory's files (all, or the loose ones): timed by the
// directory's name, else its newest file; none when it has no file.
Result<std::optional<StoredRun>, std::string> directory_run(const std::string& dir, StoredRun::Kind kind) {
  auto listed = visible_entries(dir);
  if (!listed) return listed.error();
  StoredRun run{dir, kind, UtcTime{}};
  bool any = false;
  for (auto& [path, meta] : *listed) {
    if (!belongs(kind, path, meta)) continue;
    any = true;
    run.time = std::max(run.time, modified_or_epoch(meta));
  }
  // A run directory marked as not ended is a run even before any node
  // left a file in it: its listed hosts are not audited, never absent.
  if (kind == StoredRun::Kind::Directory && !any) {
    if (auto marker = platform().lstat(join_path(dir, std::string(kRunMarkerName)))) {
      any = true;
      run.time = modified_or_epoch(*marker);
    }
  }
  if (auto named = parse_run_name(base_name(dir))) run.time = *named;
  if (!any) return std::optional<StoredRun>{};
  return std::optional(std::move(run));
}

}  // namespace

Result<std::vector<StoredRun>, std::string> list_history(const std::vector<std::string>& paths) {
  std::vector<StoredRun> runs;
  auto add = [&runs](Result<std::optional<StoredRun>, std::string> got) -> std::optional<std::string> {
    if (!got) return got.error();
    if (*got) runs.push_back(std::move(**got));
    return std::nullopt;
  };
  for (const auto& path : paths) {
    // An earlier run is what the collector stored: a pipe has no time of its own.
    if (path == "-") return std::string("--history -: standard input is no earlier run; name its file or directory");
    auto meta = platform().stat(path);
    if (!meta) return describe(path, InputError{meta.error().message(), std::nullopt, std::nullopt});
    if (!meta->is_dir()) {
      runs.push_back(StoredRun{path, StoredRun::Kind::File, collected_at(path, meta->modified)});
      continue;
    }
    if (parse_run_name(base_name(path))) {
      if (auto e = add(directory_run(path, StoredRun::Kind::Directory))) return *e;
      continue;
    }
    auto listed = visible_entries(path);
    if (!listed) return listed.error();
    for (auto& [full, m] : *listed) {
      if (m.is_dir()) {
        if (auto e = add(directory_run(full, StoredRun::Kind::Directory))) return *e;
      } else if (m.is_regular() && is_default_report_name(file_stem(full))) {
        runs.push_back(StoredRun{full, StoredRun::Kind::File, modified_or_epoch(m)});
      }
    }
    if (auto e = add(directory_run(path, StoredRun::Kind::Loose))) return *e;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const StoredRun& a, const StoredRun& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  return runs;
}

Result<std::vector<std::string>, std::string> stored_run_files(const StoredRun& run) {
  if (run.kind == StoredRun::Kind::File) return std::vector<std::string>{run.path};
  auto listed = visible_entries(run.path);
  if (!listed) return listed.error();
  std::vector<std::string> files;
  for (auto& [path, meta] : *listed)
    if (belongs(run.kind, path, meta)) files.push_back(std::move(path));
  return files;
}

}  // namespace corvane::report
