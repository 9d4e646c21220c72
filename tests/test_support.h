#pragma once
// Process and file helpers shared by the whole-binary test harnesses.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::testing {

/// What one run of a program produced.
struct ProgramRun {
  int status = -1;  ///< exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs argv (no shell) with exactly this environment in dir, stdin empty and
/// both outputs drained together; a run that takes longer than timeout_s is
/// killed and reported as status -1.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& dir, int timeout_s = 60);

/// Starts argv (no shell) with exactly this environment, stdin and both
/// outputs on /dev/null, and returns its pid without waiting for it.
pid_t start_background(const std::vector<std::string>& argv, const std::vector<std::string>& env);

/// The environment of this process as NAME=VALUE strings.
std::vector<std::string> current_environment();

/// The names in a directory but . and .., sorted (none when it cannot be read).
std::vector<std::string> dir_entries(const std::string& dir);

/// A file's whole contents ("" when it cannot be read).
std::string read_whole(const std::string& path);

/// Writes a file whole (creating its parent directories) and sets its mode.
void write_whole(const std::string& path, const std::string& content, mode_t mode = 0644);

/// mkdir -p.
void make_dirs(const std::string& path, mode_t mode = 0755);

/// rm -rf, making directories searchable on the way.
void remove_tree(const std::string& path);

/// A file's lines, without their line feeds (none when it cannot be read).
std::vector<std::string> file_lines(const std::string& path);

/// A shell command that removes the lines equal to the shell word line
/// (such as "$1") from file, by replacing the file.
std::string drop_line_command(const std::string& line, const std::string& file);

/// A new directory /tmp/PREFIX.XXXXXX, removed with all it holds when this goes.
class TempTree {
 public:
  explicit TempTree(const std::string& prefix);
  ~TempTree() { remove_tree(path_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace corvane::testing
