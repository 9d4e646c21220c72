#pragma once
// Fixture hosts: run the real corvane-audit (or corvane-fix) binary inside a private mount
// namespace, with small fixture trees mounted over the host's /etc, /sys,
// /proc files, /opt, /lib and /usr paths, and fake tools first on a PATH of
// their own. Needs root (CI runs as root); tests skip otherwise.

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace corvane::testing {

/// What one run of the binary produced.
using RunResult = ProgramRun;

/// A throw-away fixture host.
class FixtureHost {
 public:
  FixtureHost();
  ~FixtureHost();
  FixtureHost(const FixtureHost&) = delete;
  FixtureHost& operator=(const FixtureHost&) = delete;

  /// True when fixture hosts can run here (root, unshare, overlayfs).
  static bool supported();

  /// A file at an absolute host path, such as "/etc/os-release",
  /// "/sys/block/sda/queue/scheduler", "/proc/swaps" (a /proc file must
  /// exist on the real host) or "/opt/corvane/tools/storcli64".
  /// Paths under /sys and /opt replace the real tree below the deepest
  /// directory that exists on the host; /etc, /lib and /usr are overlays
  /// that keep the host's other files.
  void file(const std::string& path, const std::string& content, mode_t mode = 0644);
  /// A directory at an absolute host path (for a path that must exist but be empty).
  void dir(const std::string& path, mode_t mode = 0755);
  /// A FIFO at an absolute host path (no writer ever opens it).
  void fifo(const std::string& path);
  /// A symbolic link at an absolute host path.
  void symlink(const std::string& path, const std::string& target);
  /// Hides a file of the host's /etc, /lib or /usr (an overlay whiteout).
  void hide(const std::string& path);
  /// A fake tool on the binary's PATH: a /bin/sh script with this body
  /// (PATH inside the script is the host's /usr/bin:/bin).
  void tool(const std::string& name, const std::string& script_body);
  /// An environment variable of the run (the environment is otherwise only
  /// PATH, HOME=/root and LANG=C.UTF-8).
  void env(const std::string& name, const std::string& value);
  /// Lets the runs write the fixture's /etc, /lib and /usr: each overlay
  /// gets the fixture tree as its upper layer, so what a run writes lands in
  /// the tree and the host's own files are never written.
  void writable();
  /// Runs corvane-audit with these arguments in the working directory.
  RunResult run(const std::vector<std::string>& args);
  /// Runs another binary of the build (corvane-fix) the same way.
  RunResult run_binary(const std::string& binary, const std::vector<std::string>& args);
  /// Every entry of the fixture tree below a host path, one line each: its
  /// path, type, mode, and a file's content or a link's target; two listings
  /// are equal when the tree is byte for byte the same.
  std::string tree_listing(const std::string& path = "") const;
  /// The same, as the unprivileged user nobody.
  RunResult run_as_nobody(const std::vector<std::string>& args);
  /// The same, with standard output sent where a shell tail says, such as
  /// "| :" (a reader that is gone) or ">/dev/full"; out is then empty.
  RunResult run_with_stdout(const std::vector<std::string>& args, const std::string& shell_tail);
  /// The command line that starts argv in a mount namespace of its own with
  /// this host's fixture mounted, for a program that serves many runs (an
  /// sshd); the environment is the caller's.
  std::vector<std::string> namespace_command(const std::vector<std::string>& argv);
  /// The directory of the fake tools (the PATH of the runs).
  const std::string& tool_dir() const { return bin_; }
  /// Where a host path lives in the fixture tree.
  std::string tree_path(const std::string& path) const { return tree_ + path; }
  /// The working directory of the runs (report files land here).
  const std::string& work_dir() const { return work_; }
  /// Names of the files in the working directory.
  std::vector<std::string> work_files() const;
  /// Contents of a file in the working directory.
  std::string read_work_file(const std::string& name) const;

 private:
  std::string root_;  // temporary directory holding everything
  std::string tree_;  // fixture tree: tree_ + host path
  std::string bin_;   // fake tools
  std::string work_;
  std::map<std::string, std::string> env_;
  std::set<std::string> paths_;  // host paths the fixture provides
  bool writable_ = false;
  std::string mount_script() const;
  RunResult run_impl(const std::string& binary, const std::vector<std::string>& args, bool as_nobody,
                     const std::string& shell_tail = "");
};

/// One single-check run on a fresh fixture host.
struct CheckCase {
  std::function<void(FixtureHost&)> setup;
  std::string check;
  std::string row;  ///< the expected report row, without its final line feed
  const char* what;
};

/// Runs each case as `--check ID -o r.tsv` and compares the report's rows.
void run_check_cases(const std::vector<CheckCase>& cases);

}  // namespace corvane::testing
