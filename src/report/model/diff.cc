/*
 * Compares two run sets host by host. Hosts only in the new set are appeared, hosts only in the
 * old set are disappeared. For hosts in both with no error on either side, each check's status is
 * compared by severity and recorded in check order.
 */
#include "report/model/diff.h"

#include <map>

#include "report/model/check_order.h"

namespace corvane::report {
namespace {

std::map<std::string, const HostRun*> by_host(const RunSet& set) {
  std::map<std::string, const HostRun*> out;
  // If a host repeats in the set, its last row wins.
  for (const auto& r : set.runs) out[r.host] = &r;
  return out;
}

std::map<std::string, Status> statuses(const HostRun& run) {
  std::map<std::string, Status> out;
  for (const auto& r : run.results) out[r.check_id] = r.status;
  return out;
}

}  // namespace

FleetDiff diff_runs(const RunSet& old_runs, const RunSet& new_runs) {
  FleetDiff diff;
  auto before = by_host(old_runs);
  auto after = by_host(new_runs);
  for (const auto& [host, run] : after) {
    auto it = before.find(host);
    if (it == before.end()) {
      diff.appeared.push_back(host);
      continue;
    }
    // A host not audited on either side has no results to compare, so it counts only by presence:
    // neither appeared nor changed.
    if (run->error || it->second->error) continue;
    auto old_status = statuses(*it->second);
    auto new_status = statuses(*run);
    std::vector<std::string> ids;
    for (const auto& [id, s] : old_status) ids.push_back(id);
    // The union of check ids goes through order_checks, so every list in the HostDiff follows
    // column order.
    for (const auto& [id, s] : new_status)
      if (old_status.count(id) == 0) ids.push_back(id);
    HostDiff h{host, {}, {}, {}, {}};
    for (const auto& id : order_checks(ids)) {
      auto o = old_status.find(id);
      auto n = new_status.find(id);
      if (o == old_status.end()) {
        h.appeared.push_back(id);
      } else if (n == new_status.end()) {
        h.disappeared.push_back(id);
      } else if (severity(n->second) > severity(o->second)) {
        h.regressions.push_back(StatusChange{id, o->second, n->second});
      } else if (severity(n->second) < severity(o->second)) {
        h.fixes.push_back(StatusChange{id, o->second, n->second});
      }
    }
    if (!h.regressions.empty() || !h.fixes.empty() || !h.appeared.empty() || !h.disappeared.empty())
      diff.hosts.push_back(std::move(h));
  }
  for (const auto& [host, run] : before)
    if (after.count(host) == 0) diff.disappeared.push_back(host);
  return diff;
}

}  // namespace corvane::report
