#pragma once
// A recording fake of the host for unit tests: files, directories, programs
// and environment are set up by the test; every read and write is recorded.

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace corvane {

/// A scripted program run: what it prints and how it ends.
struct FakeProgram {
  std::string out;
  std::string err;
  bool exited = true;
  int code = 0;
  int start_error = 0;  ///< non-zero: the program cannot be started, with this errno
};

/// A program that prints out (and err) and exits with code.
FakeProgram prints(std::string out, int code = 0, std::string err = "");
/// A program that cannot be started, failing with errno err.
FakeProgram unstartable(int err);
/// A program killed by a signal after printing out (and err).
FakeProgram killed(std::string out, int signal, std::string err = "");

/// In-memory host. Paths not set up are missing (ENOENT).
class FakePlatform : public Platform {
 public:
  /// A regular file holding these bytes (mode 0644 unless given).
  void add_file(const std::string& path, std::string content, mode_t mode = 0100644);
  /// A path whose reads fail with errno (its metadata still reads, unless stat_error is set).
  void add_unreadable(const std::string& path, int err, mode_t mode = 0100644);
  /// A symbolic link to target; reads and metadata follow it, writes refuse it (ELOOP).
  void add_symlink(const std::string& path, const std::string& target);
  /// A FIFO: its metadata reads, a whole-file read is refused (not regular);
  /// read_input reads content.
  void add_fifo(const std::string& path, std::string content = "");
  /// The modification time read_input reports for a regular file (unless
  /// set, later for each file created later).
  void set_mtime(const std::string& path, UtcTime t);
  /// A path whose writes fail with errno.
  void add_unwritable(const std::string& path, int err);
  /// A file that keeps what `takes` makes of the bytes written to it, as a
  /// kernel attribute that grants less than asked.
  void set_write_effect(const std::string& path, std::function<std::string(std::string_view)> takes);
  /// A character device (as /dev/null): metadata reads, a whole-file read is refused.
  void add_device(const std::string& path);
  /// Writing a temporary file beside target fails with errno (a full disk).
  void fail_temp_beside(const std::string& target, int err);
  /// Writes to a temporary file beside target fail with errno once it holds
  /// `after` bytes (a disk that fills up while an output is written).
  void fail_temp_write_after(const std::string& target, std::size_t after, int err);
  /// Renaming onto target fails with errno.
  void fail_rename_to(const std::string& target, int err);
  /// Setting the mode of path fails with errno.
  void fail_chmod(const std::string& path, int err);
  /// The owner a path's metadata shows (root unless set).
  void set_owner(const std::string& path, uid_t uid);
  /// The mode of a path itself, links not followed (0 when it is missing).
  mode_t mode_of(const std::string& path) const;
  /// The contents of a file, following symbolic links ("" when it is none).
  std::string content(const std::string& path) const;
  /// A directory; entries are listed in the given order (or in insertion order of files below it).
  void add_dir(const std::string& path, std::vector<std::string> entries = {});
  /// A directory whose listing fails with errno.
  void add_unlistable_dir(const std::string& path, int err);
  /// A path whose metadata read fails with errno.
  void add_stat_error(const std::string& path, int err);
  /// A program found by argv[0].
  void add_program(const std::string& name, FakeProgram program);
  /// A program whose result depends on its arguments.
  void add_program(const std::string& name,
                   std::function<FakeProgram(const std::vector<std::string>&)> handler);
  /// Sets an environment variable (valid Unicode unless not_unicode).
  void set_env(const std::string& name, std::string value, bool not_unicode = false);

  Result<std::string, IoError> read_file(const std::string& path) override;
  Result<InputBytes, IoError> read_input(const std::string& path, std::size_t limit) override;
  Result<FileId, IoError> write_file(const std::string& path, std::string_view data, WriteMode mode,
                                     const std::optional<FileId>& expected) override;
  Result<FileMeta, IoError> stat(const std::string& path) override;
  Result<std::vector<std::string>, IoError> list_dir(const std::string& path) override;
  Result<ProcessOutput, IoError> run(const std::vector<std::string>& argv) override;
  EnvValue env(const std::string& name) override;
  UtcTime now() override;
  Result<std::string, IoError> hostname() override;
  Result<std::string, IoError> current_dir() override;
  bool stdout_is_terminal() override { return terminal; }
  bool stderr_is_terminal() override { return stderr_terminal; }
  Result<FileMeta, IoError> lstat(const std::string& path) override;
  Result<std::unique_ptr<TempFile>, IoError> create_temp_beside(const std::string& target) override;
  Result<Unit, IoError> rename(const std::string& from, const std::string& to) override;
  Result<Unit, IoError> remove(const std::string& path) override;
  Result<Unit, IoError> write_stdout(std::string_view data) override;
  Result<Unit, IoError> write_stderr(std::string_view data) override;
  std::optional<std::size_t> terminal_columns() override { return columns; }
  Result<std::string, IoError> read_link(const std::string& path) override;
  Result<Unit, IoError> chmod(const std::string& path, mode_t mode) override;
  /// The paths of the files that exist below dir (links and directories included), sorted.
  std::vector<std::string> paths_below(const std::string& dir) const;

  // Settings.
  UtcTime clock{1735787045, 0};  ///< 2025-01-02T03:04:05Z at the first read
  int clock_step_seconds = 1;    ///< how far each read advances the clock
  std::string host_name = "node1";
  int hostname_error = 0;
  std::string cwd = "/work";
  bool terminal = false;
  bool stderr_terminal = false;
  bool real_writes = false;  ///< writes go to the real file system (still recorded)
  std::string stdin_content;  ///< what read_input("-") reads
  std::optional<std::size_t> columns;  ///< the terminal's width, when it says
  int stdout_error = 0;                ///< non-zero: writes to standard output fail with this errno
  int stderr_error = 0;                ///< non-zero: writes to standard error fail with this errno

  // Records.
  std::vector<std::string> files_read;
  std::vector<std::string> files_written;
  std::vector<std::string> stats;
  std::vector<std::string> dirs_listed;
  std::vector<std::vector<std::string>> commands_run;
  std::vector<std::string> env_read;
  std::vector<std::string> temps_written;                   ///< paths of the temporary files made
  std::vector<std::pair<std::string, std::string>> renames;  ///< from, to
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, mode_t>> chmods;  ///< path, mode
  /// Every call that changes the host or starts a program, in order:
  /// "write PATH", "temp PATH", "keep PATH", "rename FROM TO", "remove PATH",
  /// "chmod PATH 0644", "run ARG ARG...".
  std::vector<std::string> calls;
  std::string stdout_text;  ///< everything written to standard output
  std::string stderr_text;  ///< everything written to standard error

 private:
  struct Node {
    enum Kind { File, Dir, Link, Fifo, Device } kind = File;
    std::string content;  ///< the target, for a link
    std::uint64_t ino = 0;
    int write_error = 0;
    mode_t mode = 0100644;
    int read_error = 0;
    int stat_error = 0;
    int list_error = 0;
    int chmod_error = 0;
    uid_t uid = 0;
    std::vector<std::string> entries;
    bool explicit_entries = false;
    std::optional<UtcTime> mtime;
  };
  Node& node(const std::string& path);
  /// Unless set, files are as old as their order of creation says.
  static UtcTime modified(const Node& n) {
    return n.mtime.value_or(UtcTime{1735700000 + static_cast<std::int64_t>(n.ino), 0});
  }
  const Node* find(const std::string& path) const;  // links followed
  std::uint64_t next_ino_ = 1;
  void link_parent(const std::string& path);
  void unlink_parent(const std::string& path);
  std::map<std::string, int> temp_errors_;
  struct WriteLimit {
    std::size_t after = 0;
    int err = 0;
  };
  std::map<std::string, WriteLimit> temp_write_limits_;
  class FakeTempFile;
  /// The path of a new temporary file beside target, or why there is none.
  Result<std::string, IoError> new_temp_path(const std::string& target);
  std::map<std::string, int> rename_errors_;
  std::map<std::string, std::function<std::string(std::string_view)>> write_effects_;
  unsigned next_temp_ = 1;
  std::map<std::string, Node> nodes_;
  std::map<std::string, std::function<FakeProgram(const std::vector<std::string>&)>> programs_;
  std::map<std::string, EnvValue> env_;
};

}  // namespace corvane
