/*
 * Reads the collector's list of expected hosts and turns each listed host that no input names into
 * a not-audited run: parse_expected_hosts yields the names, and add_missing_hosts merges them into
 * a RunSet.
 */
#include "report/input/expected_hosts.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "text.h"

namespace corvane::report {

Result<std::vector<std::string>, InputError> parse_expected_hosts(std::string_view text) {
  std::vector<std::string> names;
  std::size_t line = 0;
  std::size_t offset = 0;
  // The loop ends at the text's end, so "" gives no names and a final newline opens no empty last
  // line, while "\n" alone still reads one empty line.
  while (offset < text.size()) {
    ++line;
    std::size_t end = text.find('\n', offset);
    std::string_view name = text.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
    if (name.ends_with('\r')) name.remove_suffix(1);
    if (name.empty()) return InputError{"an empty line names no host", line, offset};
    if (!is_valid_utf8(name)) return InputError{"invalid UTF-8", line, offset};
    if (name.size() > kMaxHostName)
      return InputError{fmt::format("host name longer than {} bytes", kMaxHostName), line, offset};
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    offset = end + 1;
  }
  return names;
}

void add_missing_hosts(RunSet& set, const std::vector<std::string>& expected, const std::string& list_file,
                       UtcTime now) {
  std::unordered_set<std::string> named;
  for (const auto& run : set.runs) named.insert(run.host);
  // Dropped runs count as naming their host, so an expected host whose only inputs were dropped
  // gets no missing row.
  for (const auto& d : set.dropped) named.insert(d.host);
  const std::size_t given = set.runs.size();
  // insert() also drops names repeated within the list.
  for (const auto& host : expected)
    if (named.insert(host).second)
      set.runs.push_back(not_audited_run(host, list_file, now, std::string(kMissingStage), "no result collected"));
  // The sort is skipped when nothing was added; being stable, it keeps the order of runs that
  // share a host.
  if (set.runs.size() != given)
    std::stable_sort(set.runs.begin(), set.runs.end(),
                     [](const HostRun& a, const HostRun& b) { return a.host < b.host; });
}

}  // namespace corvane::report
