#include "report/input/collector_paths.h"

#include <algorithm>

#include "report/input/input_parser.h"
#include "report/input/time_parse.h"

namespace corvane::report {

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

// Hidden files are no runs (temporary files of a writer, editors' leftovers).
Result<std::vector<std::pair<std::string, FileMeta>>, std::string> visible_entries(const std::string& dir) {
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

UtcTime collected_at(const std::string& file, const std::optional<UtcTime>& modified) {
  if (file != "-")
    if (auto t = parse_run_name(base_name(dir_name(file)))) return *t;
  if (modified) return *modified;
  return platform().now();
}

}  // namespace corvane::report
