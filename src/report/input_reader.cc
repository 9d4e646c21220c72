/*
 * Turns command-line paths into host runs. expand maps each path to files, each file is read
 * through platform() and parsed with parse_input, and choose_newest reduces all runs to one per
 * host. A bad path or file gives one message built by describe. keep_going decides whether the
 * first such message ends the loops.
 */
#include "report/input_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "report/input_parser.h"

namespace corvane::report {
namespace {

// Avoids a double slash when the directory is given with a trailing one: "/runs/" and "a" give
// "/runs/a".
std::string join_path(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The files a path stands for, or the message for a path that cannot be read.
Result<std::vector<std::string>, std::string> expand(const std::string& path) {
  // "-" is not looked up; it is read later from /dev/stdin.
  if (path == "-") return std::vector<std::string>{path};
  auto meta = platform().stat(path);
  if (!meta) return describe(path, InputError{meta.error().message(), std::nullopt, std::nullopt});
  if (!meta->is_dir()) return std::vector<std::string>{path};
  auto names = platform().list_dir(path);
  if (!names) return describe(path, InputError{names.error().message(), std::nullopt, std::nullopt});
  // Sorting gives the name order; entries that are not regular files, or that stat fails on, are
  // skipped with no message.
  std::sort(names->begin(), names->end());
  std::vector<std::string> files;
  for (const auto& n : *names) {
    std::string full = join_path(path, n);
    auto m = platform().stat(full);
    if (m && S_ISREG(m->mode)) files.push_back(full);
  }
  return files;
}

}  // namespace

RunSet choose_newest(std::vector<HostRun> runs) {
  // Maps each host to the index of its current winner; std::map keeps hosts sorted, so set.runs
  // comes out in host order.
  std::map<std::string, std::size_t> chosen;
  RunSet set;
  std::vector<bool> keep(runs.size(), true);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto [it, fresh] = chosen.emplace(runs[i].host, i);
    if (fresh) continue;
    std::size_t old = it->second;
    // Strict < lets a tie go to the later run: host a at time 5 at index 0 and again at time 5 at
    // index 2 makes 0 the loser and 2 the winner.
    std::size_t loser = runs[i].source.time < runs[old].source.time ? i : old;
    std::size_t winner = loser == i ? old : i;
    keep[loser] = false;
    it->second = winner;
    set.dropped.push_back(DroppedRun{runs[i].host, runs[loser].source.file, runs[winner].source.file});
  }
  // A drop recorded before a later, newer run names the final winner.
  for (auto& d : set.dropped) d.kept_file = runs[chosen[d.host]].source.file;
  // Each index occurs once in chosen, so no run is moved twice.
  for (auto& [host, i] : chosen) set.runs.push_back(std::move(runs[i]));
  // std::sort is not stable, so drops for the same host may come out in any order.
  std::sort(set.dropped.begin(), set.dropped.end(),
            [](const DroppedRun& a, const DroppedRun& b) { return a.host < b.host; });
  return set;
}

ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going) {
  ReadOutcome out;
  // No paths means standard input.
  std::vector<std::string> given = paths.empty() ? std::vector<std::string>{"-"} : paths;
  std::vector<HostRun> runs;
  for (const auto& path : given) {
    auto files = expand(path);
    if (!files) {
      out.errors.push_back(files.error());
      if (!keep_going) break;
      continue;
    }
    for (const auto& file : *files) {
      // A read failure becomes an InputError with no position, described as "FILE: message".
      auto text = platform().read_file(file == "-" ? "/dev/stdin" : file);
      Result<std::vector<HostRun>, InputError> parsed =
          text ? parse_input(*text, file, host)
               : Result<std::vector<HostRun>, InputError>(InputError{text.error().message(), std::nullopt, std::nullopt});
      if (!parsed) {
        out.errors.push_back(describe(file, parsed.error()));
        // This break leaves only the inner loop; the check after it leaves the outer one.
        if (!keep_going) break;
        continue;
      }
      for (auto& r : *parsed) runs.push_back(std::move(r));
    }
    if (!keep_going && !out.errors.empty()) break;
  }
  // Runs gathered before a stop still go through choose_newest.
  out.set = choose_newest(std::move(runs));
  return out;
}

}  // namespace corvane::report
