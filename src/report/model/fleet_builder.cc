/*
 * Turns a RunSet into the Fleet every output renders. build_fleet adds identity findings, orders
 * the columns and takes the diff while the runs still hold their results. It then moves the
 * results into matrix rows. Waivers, findings, drift and the summary follow, each reading the
 * rows. Findings read the waiver indexes set before them, and the summary reads drift's size.
 */
#include "report/model/fleet_builder.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "report/model/diff.h"
#include "report/model/drift.h"
#include "report/input/waivers.h"

namespace corvane::report {
namespace {

// Moves the runs' results into the rows: the view holds each text once.
std::vector<HostRow> matrix(RunSet& runs, const std::vector<std::string>& checks) {
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < checks.size(); ++i) column[checks[i]] = i;
  std::vector<HostRow> rows;
  for (auto& run : runs.runs) {
    HostRow row{std::move(run.host), std::move(run.source), std::move(run.error),
                std::vector<std::optional<Cell>>(checks.size()), std::move(run.conflicting)};
    for (auto& r : run.results) {
      // column.at cannot miss because the checks were gathered from these same results; a check
      // repeated within one run leaves only its last result in the cell.
      std::size_t c = column.at(r.check_id);
      row.cells[c] = Cell{std::move(r), std::nullopt, std::nullopt};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void apply_waivers(Fleet& fleet, const UtcTime& now) {
  for (auto& w : fleet.waivers) w.expired = waiver_expired(w.waiver, now);
  for (auto& row : fleet.hosts) {
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      auto& cell = row.cells[c];
      // PASS cells are never waived, so matches counts only WARN and FAIL findings.
      if (!cell || cell->result.status == Status::PASS) continue;
      for (std::size_t i = 0; i < fleet.waivers.size(); ++i) {
        auto& w = fleet.waivers[i];
        if (w.expired || !waiver_covers(w.waiver, fleet.checks[c], row.name, cell->result.status)) continue;
        cell->waiver = i;
        ++w.matches;
        // The first unexpired waiver covering a cell takes it; later waivers that also cover it
        // gain no match and may show as unused.
        break;
      }
    }
  }
}

std::vector<FindingGroup> findings(const Fleet& fleet) {
  std::vector<FindingGroup> out;
  for (std::size_t c = 0; c < fleet.checks.size(); ++c) {
    std::vector<FindingGroup> groups;
    // Groups by status, output and suggestion, found by hash so that a fleet
    // of all-different outputs stays linear.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& row : fleet.hosts) {
      if (c >= row.cells.size() || !row.cells[c] || row.cells[c]->result.status == Status::PASS) continue;
      const Cell& cell = *row.cells[c];
      // The output's length in the key marks where the output ends, so the output and the
      // suggestion cannot run into each other.
      std::string key = fmt::format("{}\x1f{}\x1f{}", static_cast<int>(cell.result.status), cell.result.output.size(),
                                    cell.result.output);
      key += cell.result.suggestion;
      auto [it, fresh] = index.emplace(std::move(key), groups.size());
      if (fresh)
        groups.push_back(FindingGroup{fleet.checks[c], cell.result.status, cell.result.output, cell.result.suggestion, {}});
      groups[it->second].hosts.push_back(FindingHost{row.name, cell.waiver, std::nullopt});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const FindingGroup& a, const FindingGroup& b) {
      // FAIL groups come before WARN groups, then larger before smaller. stable_sort keeps ties in
      // first-seen order, which is row order.
      if (a.status != b.status) return severity(a.status) > severity(b.status);
      return a.hosts.size() > b.hosts.size();
    });
    for (auto& g : groups) out.push_back(std::move(g));
  }
  return out;
}

Summary summarise(const Fleet& fleet) {
  Summary s;
  s.hosts = fleet.hosts.size();
  s.checks = fleet.checks.size();
  s.drifting = fleet.drift.size();
  for (const auto& row : fleet.hosts) {
    if (row.error) ++s.not_audited;
    for (const auto& cell : row.cells) {
      if (!cell) continue;
      switch (cell->result.status) {
        case Status::PASS:
          ++s.pass;
          break;
        case Status::FAIL:
          ++s.fail;
          break;
        case Status::WARN:
          ++s.warn;
          break;
      }
      if (cell->waiver) ++s.waived;
    }
  }
  return s;
}

}  // namespace

// A document that names another host of this view as its own speaks for a
// node it is not: its host gets a finding of the report's own.
void add_identity_findings(RunSet& runs) {
  std::unordered_set<std::string> hosts;
  for (const auto& run : runs.runs) hosts.insert(run.host);
  for (auto& run : runs.runs) {
    const auto& claimed = run.source.origin_host;
    // Skipped when the document claims no name, the run was not audited, or the claimed name is
    // not a host of this view.
    if (!claimed || run.error || hosts.count(*claimed) == 0) continue;
    CheckResult r;
    r.check_id = kIdentityCheck;
    r.status = Status::WARN;
    r.output = fmt::format("reports itself as {}, another host of this report", *claimed);
    r.suggestion = fmt::format(
        "Check {}: its document names another node of the fleet as its own host; compare its host name with "
        "the inventory and how its results were collected",
        run.host);
    r.timestamp = run.source.collected;
    run.results.push_back(std::move(r));
  }
}

Fleet build_fleet(RunSet runs, const std::optional<RunSet>& old, const std::vector<Waiver>& waivers,
                  const UtcTime& now) {
  // Must run before the ids are gathered, so host-identity becomes a column and reaches the diff.
  add_identity_findings(runs);
  Fleet fleet;
  fleet.generated = now;
  std::vector<std::string> ids;
  for (const auto& run : runs.runs)
    for (const auto& r : run.results) ids.push_back(r.check_id);
  fleet.checks = order_checks(ids);
  // Taken before matrix moves the results out of runs, so the diff still sees every result.
  if (old) fleet.diff = diff_runs(*old, runs);
  fleet.hosts = matrix(runs, fleet.checks);
  fleet.dropped = std::move(runs.dropped);
  fleet.incomplete = std::move(runs.incomplete);
  for (const auto& w : waivers) fleet.waivers.push_back(WaiverState{w, false, 0});
  apply_waivers(fleet, now);
  fleet.findings = findings(fleet);
  fleet.drift = find_drift(fleet.checks, fleet.hosts);
  fleet.summary = summarise(fleet);
  return fleet;
}

}  // namespace corvane::report
