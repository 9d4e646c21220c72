#pragma once
// Listing the earlier runs that --history names, as the collector stored
// them: which runs there are, the collector's time of each, and the files
// of one run when it is read.

#include <string>
#include <vector>

#include "platform.h"
#include "result.h"

namespace corvane::report {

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

}  // namespace corvane::report
