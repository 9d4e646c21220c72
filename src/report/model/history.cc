/*
 * Folds earlier runs into the current fleet, giving each non-passing cell a streak and the fleet a
 * series of counts per run. The constructor maps check ids to columns and host names to rows, and
 * gives each non-PASS cell of the view a Track reached through grid_. add reads one earlier run,
 * notes each tracked cell's status or a gap, and passes it to observe. finish observes the current
 * run last, copies the streaks into the cells and finding groups, and appends the current run's
 * point. fold_history drives the fold and reads only runs older than the current one.
 */
#include "report/model/history.h"

#include <algorithm>

#include "report/model/fleet_builder.h"
#include "report/input/waivers.h"

namespace corvane::report {

UtcTime current_run_time(const Fleet& fleet) {
  UtcTime newest;
  // The newest collected time of the view's hosts; with no hosts there is none to take, so the
  // fleet's generated time is returned.
  for (const auto& row : fleet.hosts) newest = std::max(newest, row.source.collected);
  return fleet.hosts.empty() ? fleet.generated : newest;
}

HistoryFold::HistoryFold(const Fleet& fleet, UtcTime now) : now_(now), columns_(fleet.checks.size()) {
  for (std::size_t c = 0; c < fleet.checks.size(); ++c) column_of_.emplace(fleet.checks[c], c);
  // grid_ is row-major, with -1 meaning no track: for 2 hosts and 3 checks it has 6 slots, and
  // host 1's check 2 is slot 1*3+2=5.
  grid_.assign(fleet.hosts.size() * columns_, -1);
  for (std::size_t r = 0; r < fleet.hosts.size(); ++r) {
    const HostRow& row = fleet.hosts[r];
    row_of_.emplace(row.name, r);
    // Bound hosts, which are not self-named now, skip self-named documents from earlier runs in
    // add.
    row_bound_.push_back(!row.source.self_named);
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      // Only current findings are tracked; absent and PASS cells get no Track and so never get a
      // streak.
      if (!row.cells[c] || row.cells[c]->result.status == Status::PASS) continue;
      grid_[r * columns_ + c] = static_cast<std::int32_t>(tracks_.size());
      tracks_.push_back(Track{r, c, std::nullopt, Streak{}});
    }
  }
}

void HistoryFold::observe(Track& t, int status, const UtcTime& time) {
  if (status == kGap) {
    // A run that did not audit the host breaks no streak; it is counted in it.
    if (t.last) ++t.streak.not_audited;
    return;
  }
  auto s = static_cast<Status>(status);
  // A repeat of the last audited status extends the streak. Any other status starts a new streak
  // at this time, and counts a change only after an earlier status. For P, F, F, then a current F:
  // changes 1, since the first F, runs 3.
  if (t.last == s) {
    ++t.streak.runs;
  } else {
    if (t.last) ++t.streak.changes;
    t.last = s;
    t.streak.since = time;
    t.streak.runs = 1;
    // Gaps seen before the new streak are not part of it.
    t.streak.not_audited = 0;
  }
  if (s == Status::PASS) t.streak.last_pass = time;
}

void HistoryFold::add(RunSet run, const UtcTime& time, const std::string& source, const std::vector<Waiver>& waivers) {
  add_identity_findings(run);
  RunPoint point{time, source};
  point.incomplete = !run.incomplete.empty();
  // Every track starts this run as a gap; only a tracked cell found in the run overwrites it, so a
  // host that is absent, not audited or lacks the check leaves a gap.
  std::vector<int> seen(tracks_.size(), kGap);
  for (const auto& host : run.runs) {
    auto row = row_of_.find(host.host);
    // A self-named document of an earlier run never speaks for a host that
    // the current run binds: to that host's history it is a run without it.
    if (host.source.self_named && row != row_of_.end() && row_bound_[row->second]) continue;
    // hosts also counts hosts that were not audited, so the point's host total matches the run.
    ++point.hosts;
    if (host.error) {
      ++point.not_audited;
      continue;
    }
    for (const auto& r : host.results) {
      if (r.status == Status::FAIL) ++point.fail;
      if (r.status == Status::WARN) ++point.warn;
      if (r.status != Status::PASS)
        point.waived += std::any_of(waivers.begin(), waivers.end(), [&](const Waiver& w) {
          return !waiver_expired(w, time) && waiver_covers(w, r.check_id, host.host, r.status);
        });
      // Hosts and checks missing from the current view still count in the point but have no track
      // to feed.
      if (row == row_of_.end()) continue;
      auto column = column_of_.find(r.check_id);
      if (column == column_of_.end()) continue;
      std::int32_t track = grid_[row->second * columns_ + column->second];
      if (track >= 0) seen[static_cast<std::size_t>(track)] = static_cast<int>(r.status);
    }
  }
  // Every track is observed exactly once per run, gap or status, so all streaks advance in step.
  for (std::size_t i = 0; i < tracks_.size(); ++i) observe(tracks_[i], seen[i], time);
  runs_.push_back(std::move(point));
}

void HistoryFold::finish(Fleet& fleet) {
  for (auto& t : tracks_) {
    // Tracks exist only for present cells, so the dereference holds; the current status is
    // observed at now_ as the streak's last run.
    auto& cell = *fleet.hosts[t.row].cells[t.column];
    observe(t, static_cast<int>(cell.result.status), now_);
    cell.streak = t.streak;
  }
  for (auto& group : fleet.findings) {
    auto column = column_of_.find(group.check_id);
    for (auto& host : group.hosts) {
      auto row = row_of_.find(host.host);
      if (row == row_of_.end() || column == column_of_.end()) continue;
      // Finding groups get a copy of the cell's streak, so both show the same history.
      host.streak = fleet.hosts[row->second].cells[column->second]->streak;
    }
  }
  const Summary& s = fleet.summary;
  // The current run's point comes from the view's summary, with an empty source, and goes after
  // every earlier point.
  runs_.push_back(RunPoint{now_, "", s.hosts, s.not_audited, s.fail, s.warn, s.waived, !fleet.incomplete.empty()});
  fleet.history = History{std::move(runs_), left_out_};
}

bool fold_history(Fleet& fleet, const std::vector<EarlierRun>& runs, const ReadEarlier& read,
                  const std::vector<Waiver>& waivers) {
  // The current time is the newest collected time in the view; takes compares each earlier run's
  // time with it.
  HistoryFold fold(fleet, current_run_time(fleet));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!fold.takes(runs[i].time)) {
      fold.leave_out();
      continue;
    }
    EarlierRead got = read(i);
    // Returning before finish leaves the fleet untouched, because until then the fold has changed
    // only its own state.
    if (got.stop) return false;
    // A run that cannot be read adds no point, and the fold goes on to the next run.
    if (got.hosts) fold.add(std::move(*got.hosts), runs[i].time, runs[i].source, waivers);
  }
  fold.finish(fleet);
  return true;
}

}  // namespace corvane::report
