#pragma once
// The fleet's history: earlier runs folded one after another into the
// current view, so that each finding knows since when it stands, when its
// check last passed and how often it changed, and the fleet has a series of
// counts per run. Memory grows with the current view's findings, not with
// the number of runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/model/fleet.h"

namespace corvane::report {

/// The collector's time of the current run: its newest input's.
UtcTime current_run_time(const Fleet& fleet);

/// Folds earlier runs, oldest first, into a fleet's findings.
class HistoryFold {
 public:
  /// Tracks the findings of this (current) fleet; `now` is the current run's time.
  HistoryFold(const Fleet& fleet, UtcTime now);

  /// True when a run of this time is older than the current one (else it is left out).
  bool takes(const UtcTime& time) const { return time < now_; }

  /// Adds one earlier run (newer than the last one added); waivers apply as
  /// of its time. A self-named run of a host the current run binds is left out.
  void add(RunSet run, const UtcTime& time, const std::string& source, const std::vector<Waiver>& waivers);

  /// Counts a run left out (not older than the current one).
  void leave_out() { ++left_out_; }

  /// Adds the current run and writes the streaks and the series into the fleet.
  void finish(Fleet& fleet);

 private:
  // A finding's state while the runs are folded.
  struct Track {
    std::size_t row = 0, column = 0;
    std::optional<Status> last;  // the status of the latest run that audited the host
    Streak streak;
  };
  // Kind of observation: a status, or a run that did not audit the host.
  static constexpr int kGap = -1;
  void observe(Track& t, int status, const UtcTime& time);

  UtcTime now_;
  std::size_t columns_ = 0;
  std::unordered_map<std::string, std::size_t> row_of_;
  std::vector<bool> row_bound_;  // per row: the current run binds the host (it is not self-named)
  std::unordered_map<std::string, std::size_t> column_of_;
  std::vector<std::int32_t> grid_;  // rows × columns: index into tracks_, or -1
  std::vector<Track> tracks_;
  std::vector<RunPoint> runs_;
  std::size_t left_out_ = 0;
};

/// One earlier run to fold: the collector's time and where it is stored.
struct EarlierRun {
  UtcTime time;
  std::string source;
};

/// What reading an earlier run gave.
struct EarlierRead {
  std::optional<RunSet> hosts;  ///< none: it could not be read and is no point of the series
  bool stop = false;            ///< the report stops here, the history unfolded
};

/// Reads the earlier run at this index of the list being folded.
using ReadEarlier = std::function<EarlierRead(std::size_t index)>;

/// Folds the earlier runs (oldest first) into the fleet: a run not older
/// than the current one is left out unread; the others are read through
/// read one after another, so that memory follows the view, not the
/// history; waivers apply as of each run's time. False when a read stopped
/// it: the fleet is then as it was.
bool fold_history(Fleet& fleet, const std::vector<EarlierRun>& runs, const ReadEarlier& read,
                  const std::vector<Waiver>& waivers);

}  // namespace corvane::report
