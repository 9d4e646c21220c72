/*
 * Finds checks whose output text differs between hosts. Each host's own name is first masked as
 * "<host>", and hosts are grouped by the masked text. A check with two or more distinct texts is
 * reported with its groups largest first, each marked minority when smaller than the largest.
 */
#include "report/model/drift.h"

#include <algorithm>
#include <map>

namespace corvane::report {

namespace {

// Letters, digits and hyphens continue a host name; "n1" is not in "cvn1".
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string without_host(std::string_view output, std::string_view host) {
  if (host.empty()) return std::string(output);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t from = 0;;) {
    auto hit = output.find(host, from);
    if (hit == std::string_view::npos) break;
    std::size_t end = hit + host.size();
    // A hit touching a name character belongs to a longer name, so the search resumes one byte
    // later; "n1" inside "n10" or "n1-b" stays.
    if ((hit > 0 && name_char(output[hit - 1])) || (end < output.size() && name_char(output[end]))) {
      from = hit + 1;
      continue;
    }
    out += output.substr(pos, hit - pos);
    out += "<host>";
    // After a replacement the search continues past the match, so replaced occurrences never
    // overlap.
    pos = from = end;
  }
  out += output.substr(pos);
  return out;
}

std::vector<DriftCheck> find_drift(const std::vector<std::string>& checks, const std::vector<HostRow>& rows) {
  std::vector<DriftCheck> out;
  for (std::size_t c = 0; c < checks.size(); ++c) {
    std::map<std::string, std::vector<std::string>> by_output;
    for (const auto& row : rows)
      if (c < row.cells.size() && row.cells[c]) by_output[without_host(row.cells[c]->result.output, row.name)].push_back(row.name);
    // A check with one shared text, or present on at most one host, does not drift.
    if (by_output.size() < 2) continue;
    DriftCheck d{checks[c], {}};
    for (auto& [output, hosts] : by_output) d.groups.push_back(DriftGroup{output, std::move(hosts), false});
    // Largest group first; equal sizes by their first host name. Rows come
    // sorted, so each group's hosts are too.
    std::stable_sort(d.groups.begin(), d.groups.end(), [](const DriftGroup& a, const DriftGroup& b) {
      if (a.hosts.size() != b.hosts.size()) return a.hosts.size() > b.hosts.size();
      return a.hosts.front() < b.hosts.front();
    });
    // Every group as large as the largest is not a minority, so in an even split no group is one.
    for (auto& g : d.groups) g.minority = g.hosts.size() < d.groups.front().hosts.size();
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace corvane::report
