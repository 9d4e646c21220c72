// Replays the host work an audit run cannot avoid: the files it read and the
// programs it started, in the order it did, and nothing else. It is the floor
// the audit is measured against, so it stays minimal: no framework, no
// parsing of what it reads, no output of its own.
//
//   replay LIST
//
// LIST holds one step per line, its fields separated by single spaces and
// percent-encoded (bytes outside '!'..'~' and '%' itself as %XX, so an empty
// field stays an empty field):
//   F path           open the file read-only and read it to the end
//   D path           open the directory and read all its entries
//   P arg0 arg1 ...  start arg0 through the search path with this argv,
//                    stdin /dev/null, stdout and stderr drained, and wait
// A file or directory that cannot be opened, and a program that cannot be
// started, are attempts the audit made as well: they are made and passed over.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Step {
  char kind = 0;
  std::vector<std::string> fields;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool read_all(int fd, std::string* sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (sink) sink->append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

bool load(const char* path, std::vector<Step>& steps) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  bool ok = read_all(fd, &text);
  ::close(fd);
  if (!ok) return false;

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 2 || line[1] != ' ') return false;
    Step step;
    step.kind = line[0];
    std::size_t start = 2;
    for (;;) {
      std::size_t space = line.find(' ', start);
      std::string field;
      if (!decode(line.substr(start, space == std::string::npos ? std::string::npos : space - start), field))
        return false;
      step.fields.push_back(std::move(field));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    if (step.kind != 'F' && step.kind != 'D' && step.kind != 'P') return false;
    steps.push_back(std::move(step));
  }
  return true;
}

void read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  read_all(fd, nullptr);
  ::close(fd);
}

void list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  while (::readdir(dir) != nullptr) {
  }
  ::closedir(dir);
}

void run(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  // Both pipes at once, so that neither fills up and stalls the child.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (rc == 0 && open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      ::close(f.fd);
      f.fd = -1;
      --open_count;
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (rc != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Step> steps;
  if (argc != 2 || !load(argv[1], steps)) {
    std::fprintf(stderr, "usage: replay LIST (a readable, well-formed step list)\n");
    return 2;
  }
  for (const auto& step : steps) {
    switch (step.kind) {
      case 'F': read_file(step.fields[0]); break;
      case 'D': list_dir(step.fields[0]); break;
      case 'P': run(step.fields); break;
    }
  }
  return 0;
}
