#pragma once
// Reading the inputs named on the command line through the platform seam:
// directories stand for their visible files in name order, no path or "-"
// for standard input. Who a run is for and which run is newest come from the
// collector (file names, run directories, file times), never from what a
// node wrote.

#include <optional>
#include <string>
#include <vector>

#include "report/model/fleet.h"
#include "report/input/input_parser.h"

namespace corvane::report {

/// The runs read and the bad inputs met, one message each.
struct ReadOutcome {
  RunSet set;
  std::vector<std::string> errors;
  std::size_t unbound = 0;  ///< bad inputs that name no host, so no row shows them
};

/// What the collector says of one input: its path, the host name it binds
/// (none: its documents name their own hosts, it is self-named), whether it
/// has the name of a remote audit's combined output, and its time.
struct InputOrigin {
  std::string file;
  std::optional<std::string> bound;
  UtcTime collected;
  bool combined_name = false;  ///< several documents in it are a combined output, not bad input of the bound host
};

/// The host name the collector gives an input: the file name without its
/// extension (and a ".error" before it) unless that is a default report
/// name, else host; invalid UTF-8 bytes of a file name are written \xNN.
std::optional<std::string> collector_name(const std::string& file, const std::optional<std::string>& host);

/// True for the name a remote audit's combined output has: a ".tsv" file
/// (the audit's report name) that is not in a run directory.
bool is_combined_name(const std::string& file);

/// The runs of one input's documents. A bound input is its host's alone: a
/// second document is bad input, unless the input has a combined output's
/// name. Otherwise (a combined output, standard input without --host, a
/// default report name without --host) each document names its own host and
/// the runs are self-named. A document without results is a host not
/// audited.
Result<std::vector<HostRun>, InputError> bind_runs(std::vector<InputDoc> docs, const InputOrigin& origin);

/// Reads and parses every input; stops at the first bad one unless
/// keep_going, which makes a bad input's host a "bad_document" row.
/// statuses_only drops each result's texts as soon as it is read (an
/// earlier run needs its statuses alone).
ReadOutcome read_inputs(const std::vector<std::string>& paths, const std::optional<std::string>& host,
                        bool keep_going, bool statuses_only = false);

/// One earlier run as the collector stored it: where it is and the
/// collector's time. Its files are listed when it is read, so that a long
/// history costs no memory per file.
struct StoredRun {
  /// A single file; a run directory's regular files; a directory's files
  /// other than the audit's default report names.
  enum class Kind { File, Directory, Loose };
  std::string path;
  Kind kind = Kind::File;
  UtcTime time;  ///< run directory name, else the newest file's modification time
};

/// The runs the --history paths stand for, oldest first (ties by path): a
/// file is one run; a directory's subdirectories are runs each; a directory
/// named as a run is one run; else its files with the audit's default report
/// name are one run each (a host's reports as the timer keeps them) and its
/// other files one run together. Symbolic links to directories inside a
/// history directory are not followed: they name a run a second time.
Result<std::vector<StoredRun>, std::string> list_history(const std::vector<std::string>& paths);

/// The files of a stored run, in name order.
Result<std::vector<std::string>, std::string> stored_run_files(const StoredRun& run);

/// One run per host, sorted by name: a self-named run of a host that another
/// run is bound to is dropped; of the rest the newest collector time wins;
/// runs sharing the newest time are a conflict, shown as not audited with
/// each conflicting run's results beside it.
RunSet choose_newest(std::vector<HostRun> runs);

}  // namespace corvane::report
