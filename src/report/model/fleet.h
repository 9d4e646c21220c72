#pragma once
// The fleet view of corvane-report: what was read per host, the matrix of
// results, findings grouped by shared output, drift between hosts, changes
// since an older run, waivers and the summary. Every output (terminal view,
// JSON, JUnit, Prometheus, HTML) renders this one model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check_result.h"
#include "platform.h"

namespace corvane::report {

/// Severity order of the statuses: PASS < WARN < FAIL.
int severity(Status s);

/// Where one host's run was read from.
struct RunSource {
  std::string file;                        ///< the input path as given ("-" for standard input)
  std::optional<UtcTime> time;             ///< the run's time as the input says: header, else document
  std::optional<std::string> version;      ///< "2.1.1-modified (git:7f97590)" from a header line
  UtcTime collected;                       ///< the collector's time: run directory, file time, or reading
  std::optional<std::string> origin_host;  ///< the name the document gives itself, when not the host's
  std::size_t offset = 0;                  ///< where the document starts in the input
  bool self_named = false;                 ///< no collector name binds the input: the document names the host
};

/// Why a host was not audited: a node error record's stage ("unreachable",
/// "timeout", "failed") or the report's own ("bad_document", "conflict",
/// "no_results", "missing": an expected host that no input names).
struct NodeError {
  std::string stage;
  std::string reason;  ///< the record's error text, or the report's
};

/// The not-audited stages, in the order the metrics list them.
inline constexpr const char* kNotAuditedStages[] = {"unreachable", "timeout", "failed",
                                                    "bad_document", "conflict", "no_results",
                                                    "missing"};

/// The report's own check of a document that names another host of the view.
inline constexpr const char* kIdentityCheck = "host-identity";

/// A run that conflicts with others of its host: shown beside the conflict,
/// counted nowhere.
struct ConflictingRun {
  RunSource source;
  std::vector<CheckResult> results;  ///< input order
  std::optional<NodeError> error;    ///< the document's own node error record
};

/// One host's run as read from the input: results, or a node error.
struct HostRun {
  std::string host;
  RunSource source;
  std::vector<CheckResult> results;  ///< input order; empty for a node error
  std::optional<NodeError> error;    ///< set: the host was not audited
  std::vector<ConflictingRun> conflicting{};  ///< for a conflict: the runs that share the newest time
};

/// The run of a host not audited: read from file at the collector's time, with why.
HostRun not_audited_run(const std::string& host, const std::string& file, UtcTime collected, std::string stage,
                        std::string reason);

/// A run left out: a newer run of the same host was given, another run with
/// the same collector time (a conflict: none of them is shown), or a
/// self-named document names a host another input is bound to.
struct DroppedRun {
  std::string host;
  std::string file;       ///< the dropped run's input
  std::string kept_file;  ///< the input of the run that won, or the one bound to the host; empty for a conflict
  bool conflict = false;
  bool bound = false;     ///< a self-named document of a host that kept_file is bound to
};

/// A run directory whose collector's marker says the run did not end (it
/// was interrupted, or its report was never made): its hosts may be missing
/// or half audited, so the view it is in is incomplete.
struct IncompleteRun {
  std::string marker;                  ///< the marker's path
  std::optional<UtcTime> started;      ///< when the run started, as the marker says
  std::size_t hosts = 0;               ///< the hosts the marker lists
  std::optional<std::string> problem;  ///< why the marker could not be read (the run counts as incomplete)
};

/// The runs chosen per host (sorted by host name) and the ones dropped.
struct RunSet {
  std::vector<HostRun> runs;
  std::vector<DroppedRun> dropped;
  std::vector<IncompleteRun> incomplete{};  ///< the inputs' runs that did not end, in input order
};

/// A waiver as written in the waiver file.
struct Waiver {
  std::string check;
  std::string hosts = "*";  ///< shell-glob pattern
  std::string reason;
  std::string expires;      ///< "YYYY-MM-DD" as written
  std::int64_t expires_at = 0;  ///< end of that UTC day, seconds since the epoch
  std::size_t line = 0;     ///< line of the entry in the waiver file
  std::optional<Status> status;  ///< the worst status it waives (FAIL or WARN); unset: any
};

/// A waiver with what it did in this run.
struct WaiverState {
  Waiver waiver;
  bool expired = false;       ///< past its date: applied nowhere
  std::size_t matches = 0;    ///< findings it waived (0 when expired)
  bool unused() const { return !expired && matches == 0; }
};

/// Status changes within the history that make a finding flapping.
inline constexpr std::size_t kFlappingChanges = 3;

/// How a finding has stood over the earlier runs and this one.
struct Streak {
  UtcTime since;                     ///< the first run of its current unbroken streak at its status
  std::size_t runs = 1;              ///< runs at this status in that streak
  std::size_t not_audited = 0;       ///< runs within the streak that did not audit the host
  std::optional<UtcTime> last_pass;  ///< the latest run in which the check passed
  std::size_t changes = 0;           ///< status changes within the history
  bool flapping() const { return changes >= kFlappingChanges; }
};

/// One cell of the matrix.
struct Cell {
  CheckResult result;
  std::optional<std::size_t> waiver;  ///< index into Fleet::waivers when waived
  std::optional<Streak> streak;       ///< a finding's history, when --history was given
};

/// One run's counts, for the series over the history.
struct RunPoint {
  UtcTime time;        ///< the collector's time of the run
  std::string source;  ///< the path the run was read from; empty for the current run
  std::size_t hosts = 0, not_audited = 0, fail = 0, warn = 0, waived = 0;
  bool incomplete = false;  ///< the run did not end: its missing hosts were not audited, not healthy
};

/// The earlier runs given with --history, folded.
struct History {
  std::vector<RunPoint> runs;  ///< oldest first, the current run last
  std::size_t left_out = 0;    ///< runs not older than the current one
};

/// One row of the matrix.
struct HostRow {
  std::string name;
  RunSource source;
  std::optional<NodeError> error;        ///< not audited
  std::vector<std::optional<Cell>> cells;  ///< one per Fleet::checks entry; empty when absent
  std::vector<ConflictingRun> conflicting{};  ///< for a conflict: each conflicting run's results, counted nowhere
};

/// A host inside a finding group.
struct FindingHost {
  std::string host;
  std::optional<std::size_t> waiver;  ///< index into Fleet::waivers when waived
  std::optional<Streak> streak;       ///< its history, when --history was given
};

/// Hosts that share one non-PASS outcome of a check.
struct FindingGroup {
  std::string check_id;
  Status status = Status::WARN;
  std::string output;
  std::string suggestion;
  std::vector<FindingHost> hosts;  ///< sorted by name
};

/// Hosts that share one output text of a drifting check.
struct DriftGroup {
  std::string output;               ///< with each host's own name replaced by "<host>"
  std::vector<std::string> hosts;   ///< sorted by name
  bool minority = false;            ///< smaller than the largest group
};

/// A check whose output differs between hosts.
struct DriftCheck {
  std::string check_id;
  std::vector<DriftGroup> groups;  ///< largest first
};

/// A status that changed since the older run.
struct StatusChange {
  std::string check_id;
  Status before = Status::PASS;
  Status after = Status::PASS;
};

/// What changed on one host since the older run.
struct HostDiff {
  std::string host;
  std::vector<StatusChange> regressions;  ///< towards FAIL, in check order
  std::vector<StatusChange> fixes;        ///< towards PASS, in check order
  std::vector<std::string> appeared;      ///< checks only in the new run
  std::vector<std::string> disappeared;   ///< checks only in the old run
};

/// Changes since the older run given with --diff.
struct FleetDiff {
  std::vector<HostDiff> hosts;          ///< hosts in both runs with a change, by name
  std::vector<std::string> appeared;     ///< hosts only in the new run
  std::vector<std::string> disappeared;  ///< hosts only in the old run
};

/// Counts over the whole fleet.
struct Summary {
  std::size_t hosts = 0;        ///< every row, audited or not
  std::size_t not_audited = 0;  ///< hosts with a node error
  std::size_t checks = 0;       ///< matrix columns
  std::size_t pass = 0, fail = 0, warn = 0;  ///< cells per status, waived ones included
  std::size_t waived = 0;       ///< cells waived
  std::size_t drifting = 0;     ///< drifting checks
};

/// The aggregated fleet view.
struct Fleet {
  UtcTime generated;                ///< when the report was built
  std::vector<std::string> checks;  ///< columns: registry order, then unknown ids alphabetically
  std::vector<HostRow> hosts;       ///< sorted by name
  std::vector<DroppedRun> dropped;
  std::vector<FindingGroup> findings;  ///< by check (column order), FAIL before WARN, largest first
  std::vector<DriftCheck> drift;       ///< in column order
  std::optional<FleetDiff> diff;       ///< set when --diff was given
  std::optional<History> history;      ///< set when --history was given
  std::vector<WaiverState> waivers;    ///< in file order
  std::vector<IncompleteRun> incomplete;  ///< the inputs' runs that did not end
  Summary summary;
};

/// What an incomplete run is, in one line: its marker, when it started and
/// how many hosts it listed, or why its marker cannot be read.
std::string incomplete_text(const IncompleteRun& run);

/// Threshold of --fail-on.
enum class FailOn { Never, Fail, Warn };

/// True when an unwaived finding at or above the level remains, a host was
/// not audited, an input's run did not end, or no host is in the view at
/// all (for Fail and Warn).
bool gate_fails(const Fleet& fleet, FailOn level);

}  // namespace corvane::report
