#include "report/input/input_reader.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "report/input/time_parse.h"
#include "report/input/version_record.h"
#include "text.h"

namespace corvane::report {
namespace {

std::string join_path(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
}

// Invalid UTF-8 bytes as \xNN, so that a name reaches every output as text.
std::string visible_name(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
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

// The visible entries of a directory in name order, with their metadata:
// hidden files are no runs (temporary files of a writer, editors'
// leftovers); a link to a regular file stands for the file, other links are
// left out.
Result<std::vector<std::pair<std::string, FileMeta>>, std::string> entries(const std::string& dir) {
  auto names = platform().list_dir(dir);
  if (!names) return describe(dir, InputError{names.error().message(), std::nullopt, std::nullopt});
  std::sort(names->begin(), names->end());
  std::vector<std::pair<std::string, FileMeta>> out;
  for (const auto& n : *names) {
    if (n.starts_with('.')) continue;
    std::string full = join_path(dir, n);
    auto m = platform().lstat(full);
    // A name gone between the listing and the look has nothing to read.
    if (!m) continue;
    if (m->is_symlink()) {
      // A link to a directory would name a run a second time.
      auto target = platform().stat(full);
      if (!target || !target->is_regular()) continue;
      m = target;
    }
    out.emplace_back(std::move(full), *m);
  }
  return out;
}

// The files a path stands for, or the message for a path that cannot be read.
Result<std::vector<std::string>, std::string> expand(const std::string& path) {
  if (path == "-") return std::vector<std::string>{path};
  auto meta = platform().stat(path);
  if (!meta) return describe(path, InputError{meta.error().message(), std::nullopt, std::nullopt});
  if (!meta->is_dir()) return std::vector<std::string>{path};
  auto listed = entries(path);
  if (!listed) return listed.error();
  std::vector<std::string> files;
  for (auto& [full, m] : *listed)
    if (m.is_regular()) files.push_back(std::move(full));
  return files;
}

// The collector's time of an input: its run directory's name, else the
// file's modification time, else now.
UtcTime collected_at(const std::string& file, const std::optional<UtcTime>& modified) {
  if (file != "-")
    if (auto t = parse_run_name(base_name(dir_name(file)))) return *t;
  if (modified) return *modified;
  return platform().now();
}

// The 1-based line of a byte offset.
std::size_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

UtcTime modified_or_epoch(const FileMeta& m) { return m.modified.value_or(UtcTime{}); }

// Whether a directory entry belongs to a stored run of this kind.
bool belongs(StoredRun::Kind kind, const std::string& path, const FileMeta& meta) {
  if (!meta.is_regular()) return false;
  return kind == StoredRun::Kind::Directory || !is_default_report_name(file_stem(path));
}

// A run of a directory's files (all, or the loose ones): timed by the
// directory's name, else its newest file; none when it has no file.
Result<std::optional<StoredRun>, std::string> directory_run(const std::string& dir, StoredRun::Kind kind) {
  auto listed = entries(dir);
  if (!listed) return listed.error();
  StoredRun run{dir, kind, UtcTime{}};
  bool any = false;
  for (auto& [path, meta] : *listed) {
    if (!belongs(kind, path, meta)) continue;
    any = true;
    run.time = std::max(run.time, modified_or_epoch(meta));
  }
  if (auto named = parse_run_name(base_name(dir))) run.time = *named;
  if (!any) return std::optional<StoredRun>{};
  return std::optional(std::move(run));
}

HostRun not_audited(const std::string& host, const std::string& file, UtcTime collected, std::string stage,
                    std::string reason) {
  HostRun run;
  run.host = host;
  run.source.file = file;
  run.source.collected = collected;
  run.error = NodeError{std::move(stage), std::move(reason)};
  return run;
}

}  // namespace

std::optional<std::string> collector_name(const std::string& file, const std::optional<std::string>& host) {
  if (file != "-") {
    std::string stem = file_stem(file);
    if (stem.ends_with(".error")) stem.resize(stem.size() - 6);
    if (!stem.empty() && !is_default_report_name(stem)) return visible_name(stem);
  }
  return host;
}

bool is_combined_name(const std::string& file) {
  if (file == "-" || !file.ends_with(".tsv")) return false;
  return !parse_run_name(base_name(dir_name(file)));
}

Result<std::vector<HostRun>, InputError> bind_runs(std::vector<InputDoc> docs, const InputOrigin& origin) {
  // A bound input speaks for its host alone, whatever it holds.
  const bool bound = origin.bound && (docs.size() == 1 || !origin.combined_name);
  if (bound && docs.size() > 1)
    return InputError{fmt::format("a second document in the input of {}: one input speaks for one host", *origin.bound),
                      std::nullopt, docs[1].offset};
  std::vector<HostRun> runs;
  for (auto& doc : docs) {
    HostRun run;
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
    if (doc.origin_host && *doc.origin_host != run.host) run.source.origin_host = doc.origin_host;
    run.error = std::move(doc.error);
    if (!run.error && doc.results.empty()) run.error = NodeError{"no_results", "the document holds no result"};
    run.results = std::move(doc.results);
    runs.push_back(std::move(run));
  }
  return runs;
}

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
    auto listed = entries(path);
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
  auto listed = entries(run.path);
  if (!listed) return listed.error();
  std::vector<std::string> files;
  for (auto& [path, meta] : *listed)
    if (belongs(run.kind, path, meta)) files.push_back(std::move(path));
  return files;
}

RunSet choose_newest(std::vector<HostRun> runs) {
  RunSet set;
  // A self-named document never touches a host that an input is bound to.
  std::unordered_map<std::string, std::string> bound;
  for (const auto& run : runs)
    if (!run.source.self_named) bound.emplace(run.host, run.source.file);
  std::vector<HostRun> kept;
  for (auto& run : runs) {
    auto owner = run.source.self_named ? bound.find(run.host) : bound.end();
    if (owner == bound.end()) {
      kept.push_back(std::move(run));
      continue;
    }
    set.dropped.push_back(DroppedRun{run.host, run.source.file, owner->second, false, true});
  }
  // Index of the newest run per host; every run sharing its time conflicts.
  std::unordered_map<std::string, std::vector<std::size_t>> by_host;
  for (std::size_t i = 0; i < kept.size(); ++i) by_host[kept[i].host].push_back(i);
  for (auto& [host, indexes] : by_host) {
    UtcTime newest = kept[indexes.front()].source.collected;
    for (std::size_t i : indexes) newest = std::max(newest, kept[i].source.collected);
    std::vector<std::size_t> top;
    for (std::size_t i : indexes)
      if (kept[i].source.collected == newest) top.push_back(i);
    if (top.size() == 1) {
      for (std::size_t i : indexes)
        if (i != top.front())
          set.dropped.push_back(DroppedRun{host, kept[i].source.file, kept[top.front()].source.file, false, false});
      set.runs.push_back(std::move(kept[top.front()]));
      continue;
    }
    std::vector<std::string> files;
    for (std::size_t i : top) files.push_back(kept[i].source.file);
    for (std::size_t i : indexes) set.dropped.push_back(DroppedRun{host, kept[i].source.file, "", true, false});
    HostRun conflict = not_audited(host, files.front(), newest, "conflict",
                                   fmt::format("conflicting documents: {}", join(files, ", ")));
    conflict.source.self_named =
        std::all_of(top.begin(), top.end(), [&](std::size_t i) { return kept[i].source.self_named; });
    // Failing closed hides no finding: each conflicting run is shown beside the conflict.
    for (std::size_t i : top)
      conflict.conflicting.push_back(
          ConflictingRun{std::move(kept[i].source), std::move(kept[i].results), std::move(kept[i].error)});
    set.runs.push_back(std::move(conflict));
  }
  std::sort(set.runs.begin(), set.runs.end(), [](const HostRun& a, const HostRun& b) { return a.host < b.host; });
  std::stable_sort(set.dropped.begin(), set.dropped.end(),
                   [](const DroppedRun& a, const DroppedRun& b) { return a.host < b.host; });
  return set;
}

ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going, bool statuses_only) {
  ReadOutcome out;
  std::vector<std::string> given = paths.empty() ? std::vector<std::string>{"-"} : paths;
  std::vector<HostRun> runs;
  VersionRecords records;
  for (const auto& path : given) {
    auto files = expand(path);
    if (!files) {
      out.errors.push_back(files.error());
      ++out.unbound;
      if (!keep_going) break;
      continue;
    }
    for (const auto& file : *files) {
      auto bytes = platform().read_input(file, kMaxInputBytes);
      // Only a regular file's name is the collector's; a pipe names nothing.
      const bool regular = file != "-" && (!bytes || bytes->modified);
      InputOrigin origin{file, regular ? collector_name(file, host) : host,
                         collected_at(file, bytes ? bytes->modified : std::nullopt), regular && is_combined_name(file)};
      Result<std::vector<HostRun>, InputError> got = InputError{"", std::nullopt, std::nullopt};
      if (!bytes) {
        std::string why = bytes.error().kind == IoError::Kind::TooLarge
                              ? fmt::format("larger than {} MiB", kMaxInputBytes >> 20)
                              : bytes.error().message();
        got = InputError{why, std::nullopt, std::nullopt};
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
        runs.push_back(not_audited(*origin.bound, file, origin.collected, "bad_document",
                                   fmt::format("bad document: {}", describe(file, got.error()))));
      else
        ++out.unbound;
    }
    if (!keep_going && !out.errors.empty()) break;
  }
  out.set = choose_newest(std::move(runs));
  return out;
}

}  // namespace corvane::report
