/*
 * Implements the host seam with POSIX calls; opens, reads, writes, waits and polls are retried on
 * EINTR, and failures become an IoError holding errno or a kind. Whole reads go through read_all
 * and writes through write_all, so callers never see short transfers. platform() returns a
 * function-local RealPlatform unless a ScopedPlatform has installed an override, which is restored
 * when that scope ends, so nested scopes must end in reverse order. glob_paths reaches the host
 * only through platform(), so an installed override also drives globbing.
 */
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>

#include "fd.h"
#include "text.h"

// The process environment, which each spawned program receives as it is.
extern char** environ;

namespace corvane {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string out = msg;
  out += " (os error ";
  out += std::to_string(err);
  out += ")";
  return out;
}

// Only Os errors consult errnum; every other kind has fixed text, so its errnum of 0 is never
// shown.
std::string IoError::message() const {
  switch (kind) {
    case Kind::InvalidUtf8:
      return "stream did not contain valid UTF-8";
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::Replaced:
      return "not the expected file";
    case Kind::TooLarge:
      return "larger than the input limit";
    case Kind::Os:
      break;
  }
  return os_error_text(errnum);
}

// Any non-Os kind counts as found, even though its errnum is 0.
bool IoError::not_found() const { return kind == Kind::Os && errnum == ENOENT; }

bool FileMeta::is_dir() const { return S_ISDIR(mode); }
bool FileMeta::is_regular() const { return S_ISREG(mode); }
bool FileMeta::is_symlink() const { return S_ISLNK(mode); }

namespace {

// Shared by stat and lstat; the modification time is always filled in here, so metadata read from
// the host always has one.
FileMeta meta_of(const struct stat& st) {
  return FileMeta{st.st_mode, static_cast<std::uint64_t>(st.st_size),
                  UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)},
                  st.st_uid};
}

}  // namespace

namespace {

// Reads to the end; more than limit bytes is TooLarge.
Result<std::string, IoError> read_all(int fd, std::size_t limit = SIZE_MAX) {
  // The limit is checked before each append, so data never grows past it: with a limit of 10,
  // reads of 8 and then 3 bytes fail on the second (11 > 10).
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > limit) return IoError::too_large();
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Result<Unit, IoError> write_all(int fd, std::string_view data) {
  // The loop runs because write may accept fewer bytes than asked; an empty view writes nothing
  // and succeeds.
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return Unit{};
}

// Only CreateNew and Replace carry O_CREAT, so Existing and Append fail with ENOENT on a missing
// file; O_EXCL makes CreateNew fail on any existing name.
int write_flags(WriteMode mode) {
  switch (mode) {
    case WriteMode::CreateNew:
      return O_CREAT | O_EXCL;
    case WriteMode::Replace:
      return O_CREAT | O_TRUNC;
    case WriteMode::Existing:
      return O_TRUNC;
    case WriteMode::Append:
      break;
  }
  return O_APPEND;
}

// Errors of one PATH entry after which a shell tries the next entry; the
// others (out of memory, too many open files, argument list too long) would
// fail the same way everywhere.
bool next_path_entry_may_work(int err) {
  // EACCES, ENOENT, ENOEXEC and the like give true, so the search goes on to the next entry.
  return err != ENOMEM && err != EAGAIN && err != E2BIG && err != EMFILE && err != ENFILE;
}

// Spawns argv as given when argv[0] holds "/", else the first PATH entry
// that can be started; EACCES when only permission stood in the way.
int spawn_searching(pid_t* pid, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                    char* const* args) {
  const std::string name = args[0];
  // A name holding a slash is never searched for, so "./tool" is resolved against the working
  // directory.
  if (name.find('/') != std::string::npos) return ::posix_spawn(pid, args[0], actions, attr, args, environ);
  // An empty name matches nothing, so the result is ENOENT without trying any entry.
  if (name.empty()) return ENOENT;
  const char* path_env = std::getenv("PATH");
  // With PATH unset, /bin is tried and then /usr/bin.
  std::string search = path_env != nullptr ? path_env : "/bin:/usr/bin";
  bool denied = false;
  for (auto entry : split_all(search, ':')) {
    // An empty entry is the working directory.
    std::string candidate = entry.empty() ? name : std::string(entry) + "/" + name;
    // access runs first, so a candidate that is missing or not executable yields its errno without
    // a spawn; posix_spawn returns its error number directly.
    int rc = ::access(candidate.c_str(), X_OK) == 0 ? ::posix_spawn(pid, candidate.c_str(), actions, attr, args, environ)
                                                     : errno;
    if (rc == 0) return 0;
    if (!next_path_entry_may_work(rc)) return rc;
    // A permission failure is remembered and the search goes on: PATH "/a:/b" with a
    // non-executable /a/x and no /b/x ends in EACCES, not ENOENT.
    if (rc == EACCES) denied = true;
  }
  return denied ? EACCES : ENOENT;
}

// Null means the real platform; only ScopedPlatform sets and restores it.
Platform* g_override = nullptr;

}  // namespace

Result<InputBytes, IoError> RealPlatform::read_input(const std::string& path, std::size_t limit) {
  // Owns a descriptor this call opened and closes it on every return; standard input is borrowed
  // and left open.
  Fd owned;
  int fd = STDIN_FILENO;
  if (path != "-") {
    int raw;
    do {
      raw = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return IoError::os(errno);
    owned = Fd(raw);
    fd = raw;
  }
  struct stat st {};
  // fstat on the open descriptor checks the same file that is then read.
  if (::fstat(fd, &st) != 0) return IoError::os(errno);
  if (S_ISDIR(st.st_mode)) return IoError::os(EISDIR);
  InputBytes in;
  // Only a regular file has a size and time worth using; a pipe or device is bounded by read_all's
  // limit alone.
  if (S_ISREG(st.st_mode)) {
    in.modified = UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    // Refuses an oversized file before reading any of it; read_all still holds the limit if the
    // file grows meanwhile.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return IoError::too_large();
  }
  auto bytes = read_all(fd, limit);
  if (!bytes) return bytes.error();
  in.bytes = std::move(*bytes);
  return in;
}

Result<std::string, IoError> RealPlatform::read_file(const std::string& path) {
  // Not blocking on the open: a FIFO planted at the path would otherwise wait
  // for a writer for ever. Only regular files are read.
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return IoError::os(errno);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::os(errno);
  // A directory is reported as the OS error EISDIR rather than NotRegular, so callers can tell the
  // two apart.
  if (S_ISDIR(st.st_mode)) return IoError::os(EISDIR);
  if (!S_ISREG(st.st_mode)) return IoError::not_regular();
  auto data = read_all(fd.get());
  if (!data) return data.error();
  // UTF-8 is checked after the whole read, so invalid text is read in full before it is refused.
  if (!is_valid_utf8(*data)) return IoError::invalid_utf8();
  return data;
}

Result<FileId, IoError> RealPlatform::write_file(const std::string& path, std::string_view data, WriteMode mode,
                                                 const std::optional<FileId>& expected) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | write_flags(mode), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::os(errno);
  // The lambda gathers the outcome so that the descriptor is closed below on every path.
  auto written = [&]() -> Result<FileId, IoError> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return IoError::os(errno);
    // The identity is taken from the open descriptor, so it names the file actually opened even if
    // the path is changed afterwards.
    FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Checked before any byte is written, so a mismatch writes no data.
    if (expected && *expected != id) return IoError::replaced();
    if (auto all = write_all(fd, data); !all) return all.error();
    return id;
  }();
  // Closed by hand rather than by an Fd owner: a delayed write error (NFS, a
  // full quota) is reported by close.
  if (::close(fd) != 0 && errno != EINTR && written) return IoError::os(errno);
  return written;
}

Result<FileMeta, IoError> RealPlatform::stat(const std::string& path) {
  struct stat st {};
  // Follows symbolic links, unlike lstat below; both build their result through meta_of.
  if (::stat(path.c_str(), &st) != 0) return IoError::os(errno);
  return meta_of(st);
}

Result<std::vector<std::string>, IoError> RealPlatform::list_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return IoError::os(errno);
  std::vector<std::string> names;
  while (true) {
    // errno is cleared because readdir returns null both at the end and on error; only a nonzero
    // errno marks an error.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return IoError::os(err);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  return names;
}

Result<ProcessOutput, IoError> RealPlatform::run(const std::vector<std::string>& argv) {
  if (argv.empty()) return IoError::os(EINVAL);
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps pipe ends out of the child except through the dup2 actions, which leave
  // descriptors 1 and 2 open across exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return IoError::os(errno);
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return IoError::os(errno);
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the child reads end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);

  // args point into argv's strings, which outlive the spawn; the trailing null ends the list as
  // exec requires.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The audit ignores SIGPIPE; the programs it starts get the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = spawn_searching(&pid, &actions, &attr, args.data());
  // Both attribute objects are destroyed whether or not the spawn worked.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return IoError::os(rc);
  // The parent drops its write ends, since otherwise the read ends would never see end of file and
  // the drain loop would not finish.
  out_w.reset();
  err_w.reset();

  // Drain both pipes together so that neither can fill up and stall the child.
  ProcessOutput result;
  pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  // A pipe leaves the poll set (fd -1, which poll skips) at end of file or a read error, and the
  // loop ends once both have.
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A poll error other than EINTR stops draining, and the child is still reaped with what was
      // read so far.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      // An interrupted read is retried on the next poll.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(got));
    }
  }

  int status = 0;
  // Blocks until the child ends and reaps it, retrying on EINTR.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return IoError::os(errno);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else {
    result.exited = false;
    // A child killed by SIGKILL, for example, gives exited false and code 9.
    result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

EnvValue RealPlatform::env(const std::string& name) {
  // An unset name gives the default Unset state; a set value keeps its raw bytes even when text()
  // withholds them as not UTF-8.
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return {};
  EnvValue e;
  e.value = v;
  e.state = is_valid_utf8(e.value) ? EnvValue::State::Set : EnvValue::State::NotUnicode;
  return e;
}

UtcTime RealPlatform::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // CLOCK_REALTIME gives wall-clock seconds and nanoseconds since the epoch.
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

Result<std::string, IoError> RealPlatform::hostname() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf) != 0) return IoError::os(errno);
  // strnlen bounds the length, so a name that fills all 256 bytes without a terminator is taken up
  // to the buffer's end.
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

Result<std::string, IoError> RealPlatform::current_dir() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too short, and the buffer doubles (4096, 8192, …)
  // until the path fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return IoError::os(errno);
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

bool RealPlatform::stdout_is_terminal() { return ::isatty(1) == 1; }

bool RealPlatform::stderr_is_terminal() { return ::isatty(2) == 1; }

Result<FileMeta, IoError> RealPlatform::lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return IoError::os(errno);
  return meta_of(st);
}

namespace {

// A temporary file open for writing; unlinked unless kept.
class RealTempFile : public TempFile {
 public:
  // Takes over an open descriptor; an fd_ of -1 marks a file that has been kept or given up.
  RealTempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~RealTempFile() override {
    // A kept file has fd_ of -1 and survives; any other is closed and its path unlinked.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  RealTempFile(const RealTempFile&) = delete;
  RealTempFile& operator=(const RealTempFile&) = delete;

  const std::string& path() const override { return path_; }

  Result<Unit, IoError> write(std::string_view data) override {
    // After keep the descriptor is gone, so later writes fail with EBADF instead of reaching a
    // reused descriptor number.
    if (fd_ < 0) return IoError::os(EBADF);
    return write_all(fd_, data);
  }

  Result<std::string, IoError> keep() override {
    if (fd_ < 0) return IoError::os(EBADF);
    // fsync's errno is captured before close can overwrite it.
    int err = ::fsync(fd_) != 0 ? errno : 0;
    // After fsync the data is on disk; closing cannot lose it any more.
    ::close(fd_);
    fd_ = -1;
    // A failed sync removes the file, so on error nothing is left behind.
    if (err != 0) {
      ::unlink(path_.c_str());
      return IoError::os(err);
    }
    // From here the destructor no longer removes the file; the path is the caller's.
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<TempFile>, IoError> RealPlatform::create_temp_beside(const std::string& target) {
  auto slash = target.rfind('/');
  // dir keeps its trailing slash: "out/report.txt" gives dir "out/" and base "report.txt", and a
  // bare name gets an empty dir, the working directory.
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // "." + base + ".tmp-" + 8 letters within NAME_MAX (255): the base is cut.
  constexpr std::size_t kBaseMax = 255 - 1 - 5 - 8;
  if (base.size() > kBaseMax) base.resize(kBaseMax);
  // sizeof counts the terminating NUL, hence the -1 in the modulus below, which picks among the 36
  // letters.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 random(seed());
  // A taken name fails with EEXIST and only draws a new one; after 100 collisions in a row the
  // call gives up with EEXIST.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = dir + "." + base + ".tmp-";
    for (int i = 0; i < 8; ++i) tmp += kLetters[random() % (sizeof kLetters - 1)];
    int fd;
    do {
      // O_CREAT with O_EXCL never opens an existing file or a link at the name, so the file
      // returned is always newly created.
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return IoError::os(errno);
    }
    return std::unique_ptr<TempFile>(std::make_unique<RealTempFile>(fd, std::move(tmp)));
  }
  return IoError::os(EEXIST);
}

Result<Unit, IoError> RealPlatform::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return IoError::os(errno);
  return Unit{};
}

Result<Unit, IoError> RealPlatform::remove(const std::string& path) {
  // unlink refuses directories, which gives the file-only behaviour.
  if (::unlink(path.c_str()) != 0) return IoError::os(errno);
  return Unit{};
}

// Goes through write_all, so a short write is continued rather than reported.
Result<Unit, IoError> RealPlatform::write_stdout(std::string_view data) { return write_all(STDOUT_FILENO, data); }

Result<Unit, IoError> RealPlatform::write_stderr(std::string_view data) { return write_all(STDERR_FILENO, data); }

std::optional<std::size_t> RealPlatform::terminal_columns() {
  winsize ws{};
  // A terminal that reports zero columns counts as unknown.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return std::nullopt;
}

Result<std::string, IoError> RealPlatform::read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    // readlink does not add a terminator and returns the byte count; the buffer doubles from 256
    // until a read leaves spare room.
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return IoError::os(errno);
    // A full buffer may hold a cut target: read again with more room.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<Unit, IoError> RealPlatform::chmod(const std::string& path, mode_t mode) {
  // Opened without following a link and without blocking on a FIFO, then
  // changed through the descriptor: the file changed is the one checked.
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return IoError::os(errno);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return IoError::os(errno);
  // The check is made on the open descriptor, so a FIFO or device opened without blocking is
  // refused before any change.
  if (!S_ISREG(st.st_mode)) return IoError::not_regular();
  // Only permission, set-id and sticky bits pass; file-type bits in mode are dropped.
  if (::fchmod(fd.get(), mode & 07777) != 0) return IoError::os(errno);
  return Unit{};
}

Platform& platform() {
  // The real platform is built on first use, and an installed override takes precedence over it.
  static RealPlatform real;
  return g_override != nullptr ? *g_override : real;
}

// Saves the current override so that a nested scope restores the outer one when it ends.
ScopedPlatform::ScopedPlatform(Platform& p) : previous_(g_override) { g_override = &p; }
ScopedPlatform::~ScopedPlatform() { g_override = previous_; }

Result<std::vector<std::string>, IoError> glob_paths(const std::string& pattern) {
  // Walks the pattern one component at a time over every candidate so far: "*" expands to each
  // listed entry, and any other component is appended as written.
  auto parts = split_all(pattern, '/');
  // Relative patterns start from "." and absolute ones from "", so joining with "/" gives "/etc"
  // rather than "//etc"; the empty first part of an absolute pattern is dropped.
  std::vector<std::string> current = {pattern.starts_with("/") ? "" : "."};
  if (pattern.starts_with("/")) parts.erase(parts.begin());
  for (auto part : parts) {
    std::vector<std::string> next;
    for (const auto& base : current) {
      if (part == "*") {
        // The root candidate is the empty string, which is listed as "/".
        std::string dir = base.empty() ? "/" : base;
        auto names = platform().list_dir(dir);
        if (!names) {
          int e = names.error().errnum;
          // A candidate that is missing or not a directory adds no matches; any other listing
          // error fails the whole glob.
          if (e == ENOENT || e == ENOTDIR) continue;
          return names.error();
        }
        // std::string compares its characters as unsigned, so this sort gives ascending byte
        // order.
        std::sort(names->begin(), names->end());
        for (const auto& n : *names) next.push_back(base + "/" + n);
      } else {
        next.push_back(base + "/" + std::string(part));
      }
    }
    current = std::move(next);
  }
  std::vector<std::string> matches;
  for (auto& path : current) {
    // Literal components are not checked during the walk, so each final candidate is looked up
    // here and dropped only when absent.
    auto meta = platform().stat(path);
    if (!meta && meta.error().kind == IoError::Kind::Os &&
        (meta.error().errnum == ENOENT || meta.error().errnum == ENOTDIR))
      continue;
    matches.push_back(path.starts_with("./") ? path.substr(2) : path);
  }
  return matches;
}

}  // namespace corvane
