/*
 * Picks one run per host. Self-named runs of a host that a non-self-named run also names are
 * dropped as bound. The remaining runs are grouped by host, and the newest collected time wins. A
 * tie at that time becomes one not-audited conflict run that carries each tied run. Every run left
 * out goes into dropped, and both lists end sorted by host.
 */
#include "report/model/choose_newest.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "text.h"

namespace corvane::report {

RunSet choose_newest(std::vector<HostRun> runs) {
  RunSet set;
  // A self-named document never touches a host that an input is bound to.
  std::unordered_map<std::string, std::string> bound;
  // emplace keeps the first non-self-named file per host, so a bound drop's kept_file names the
  // first bound input given.
  for (const auto& run : runs)
    if (!run.source.self_named) bound.emplace(run.host, run.source.file);
  std::vector<HostRun> kept;
  for (auto& run : runs) {
    // Only self-named runs are looked up; a non-self-named run is kept here even if its host
    // repeats.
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
    // In a conflict every run of the host, tied or older, is recorded as dropped with an empty
    // kept_file.
    for (std::size_t i : indexes) set.dropped.push_back(DroppedRun{host, kept[i].source.file, "", true, false});
    // For example, x.json and y.json tied at 200 yield a conflict row with file x.json and time
    // 200, so the row keeps a file and a time.
    HostRun conflict = not_audited_run(host, files.front(), newest, "conflict",
                                       fmt::format("conflicting documents: {}", join(files, ", ")));
    conflict.source.self_named =
        std::all_of(top.begin(), top.end(), [&](std::size_t i) { return kept[i].source.self_named; });
    // Failing closed hides no finding: each conflicting run is shown beside the conflict.
    for (std::size_t i : top)
      conflict.conflicting.push_back(
          ConflictingRun{std::move(kept[i].source), std::move(kept[i].results), std::move(kept[i].error)});
    set.runs.push_back(std::move(conflict));
  }
  // by_host is unordered, so rows get their name order only here; dropped uses a stable sort so
  // each host's drops keep the order they were recorded in.
  std::sort(set.runs.begin(), set.runs.end(), [](const HostRun& a, const HostRun& b) { return a.host < b.host; });
  std::stable_sort(set.dropped.begin(), set.dropped.end(),
                   [](const DroppedRun& a, const DroppedRun& b) { return a.host < b.host; });
  return set;
}

}  // namespace corvane::report
