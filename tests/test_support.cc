/*
 * Helpers the whole-binary tests share for starting programs and handling fixture files.
 * run_program spawns a program with an exact environment and directory, and reads its stdout and
 * stderr through two pipes with poll until both close or a deadline passes. start_background
 * spawns without capturing anything. The rest read, write and remove files and directories.
 * TempTree owns a mkdtemp directory and removes it through remove_tree when destroyed.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "text.h"

extern char** environ;

namespace corvane::testing {
namespace {

// The pointers point into v's strings and stay valid only while v lives unchanged. The trailing
// nullptr ends the argv or envp array posix_spawn expects.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// "/a/b" gives "/a", and "/a" gives "/" because the only slash is at index 0.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& dir, int timeout_s) {
  // O_CLOEXEC keeps the read ends out of the child. The adddup2 copies onto fds 1 and 2 do not
  // carry the flag.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  // argv[0] is used as a path, with no PATH search.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // The loop runs until both pipes have hit end of file or an error, so output is complete before
  // waitpid.
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When time runs out the child gets SIGKILL. The open read ends are closed at the bottom, and
    // waitpid reaps the child.
    if (left.count() <= 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    // EINTR just retries; any other poll error stops reading early.
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so a closed pipe is read once more, returns 0, and is
      // retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A timeout gives -1, a normal exit gives its code, and a signal gives 128 + its number, so
  // SIGKILL gives 137.
  if (timed_out)
    run.status = -1;
  else if (WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  else
    run.status = 128 + WTERMSIG(status);
  return run;
}

// No pipes and no change of directory. The caller owns the pid and must reap it.
pid_t start_background(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> dir_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // Sorted, unlike the raw-order listing_order in the storage tests.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened streams nothing, so the result is "".
std::string read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void make_dirs(const std::string& path, mode_t mode) {
  std::string partial;
  std::stringstream ss(path);
  std::string piece;
  // Empty pieces are skipped, so "/a//b" creates "/a" and then "/a/b". EEXIST is accepted, so
  // existing parents are fine.
  while (std::getline(ss, piece, '/')) {
    if (piece.empty()) continue;
    partial += "/" + piece;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + partial + ": " + std::strerror(errno));
  }
}

void write_whole(const std::string& path, const std::string& content, mode_t mode) {
  // Parents are created with make_dirs' default 0755.
  make_dirs(parent_of(path));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  // The stream is checked after close so a failed flush is caught too. chmod then sets the exact
  // mode, even on a file that already existed.
  if (!f) throw std::runtime_error("cannot write " + path);
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::vector<std::string> file_lines(const std::string& path) {
  const std::string text = read_whole(path);
  std::vector<std::string> out;
  // split_lines from text.h does the splitting, and each view is copied before text goes out of
  // scope.
  for (std::string_view line : split_lines(text)) out.emplace_back(line);
  return out;
}

// grep -x removes only whole-line matches. The double quotes let the shell expand "$1" as one word
// with its spaces. Because ";" ignores grep's exit status of 1 when no line is left, mv still runs
// and leaves an empty file.
std::string drop_line_command(const std::string& line, const std::string& file) {
  return "grep -vx \"" + line + "\" '" + file + "' >'" + file + ".new'; mv '" + file + ".new' '" + file + "'";
}

TempTree::TempTree(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp rewrites the XXXXXX in tmpl in place, so path_ gets the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
  path_ = tmpl;
}

void remove_tree(const std::string& path) {
  struct stat st {};
  // lstat means a symlink is unlinked, not followed, and a missing path is simply ignored.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace corvane::testing
