#include "sshd_harness.h"

#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {
namespace {

// An existing directory is accepted, and chmod runs either way, so the final mode is the one asked
// for regardless of umask or earlier state.
void make_dir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
  ::chmod(path.c_str(), mode);
}

// The pid <= 0 guard keeps kill() from signalling a process group or every process. Setting pid to
// -1 makes repeated stops no-ops.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Fixed minimal environment for helper tools and clients, so the caller's environment cannot
// change how ssh tools behave.
const std::vector<std::string> kToolEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};

// Throws with the program's stderr on a non-zero status, so a failing setup step aborts the
// harness instead of leaving it half built.
void must_run(const std::vector<std::string>& argv, const std::vector<std::string>& env = kToolEnv) {
  ProgramRun r = run_program(argv, env, "/", 60);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

// Keeps "type base64" from a public key line, dropping the comment: "ssh-ed25519 AAAA... name"
// becomes "ssh-ed25519 AAAA...".
std::string first_two_fields(const std::string& line) {
  std::istringstream in(line);
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

/// A port free on both 127.0.0.1 and 127.0.0.2 at the moment of asking.
int free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      // A failed bind or getsockname counts as one of the 20 attempts.
      continue;
    }
    int port = ntohs(a.sin_port);
    int fd2 = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in b = a;
    ::inet_pton(AF_INET, "127.0.0.2", &b.sin_addr);
    bool ok = ::bind(fd2, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    ::close(fd2);
    ::close(fd);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

}  // namespace


// why must point to a string; it is written only when false is returned. strip is not required
// here, because stripped_copy falls back to the original binary.
bool SshdHarness::supported(std::string* why) {
  if (::geteuid() != 0) {
    *why = "the sshd harness needs root";
    return false;
  }
  for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh-agent", "/usr/bin/ssh-add"}) {
    if (::access(tool, X_OK) != 0) {
      *why = std::string(tool) + " is missing";
      return false;
    }
  }
  return true;
}

SshdHarness::SshdHarness() {
  // mkdtemp replaces the XXXXXX in this buffer in place, which is why it is a writable array.
  char tmpl[] = "/tmp/corvane-sshd.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);
  home_ = root_ + "/home";
  work_ = root_ + "/work";
  make_dir(home_, 0755);
  make_dir(home_ + "/.ssh", 0700);
  make_dir(work_, 0755);
  make_dir(root_ + "/keys", 0700);

  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f",
                                     root_ + "/host_" + type};
    // Inserting at index 4 puts the size after "-t rsa": the argv becomes ssh-keygen -q -t rsa -b
    // 2048 -N "" ...
    if (std::string(type) == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
    must_run(argv);
  }
  // This key is never given to sshd, so a known_hosts entry built from it is a mismatching host
  // key.
  must_run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", root_ + "/other_host"});
  other_host_key_ = first_two_fields(read_whole(root_ + "/other_host.pub"));
  rsa_ = client_key("rsa", "rsa");
  ed25519_ = client_key("ed25519", "ed25519");
  stranger_ = client_key("stranger", "ed25519");
  // Only the RSA and Ed25519 client keys are authorized, so the stranger key is refused.
  write_whole(root_ + "/authorized_keys", rsa_.public_line + "\n" + ed25519_.public_line + "\n");

  // wrap.sh is every session's command. mktemp output goes to made-dirs only on success. An upload
  // under /tmp/corvane-audit.* is compared with expected-upload, and its mode is logged. server is
  // the third SSH_CONNECTION field, the local address, so a fake can be chosen per 127.0.0.x.
  write_whole(root_ + "/wrap.sh",
              "#!/bin/sh\n"
              "# Logs the client's command, checks an uploaded program, maybe swaps in a fake, runs it.\n"
              "d='" + root_ + "'\n"
              "cmd=$SSH_ORIGINAL_COMMAND\n"
              "printf '%s\\n' \"$cmd\" >> \"$d/commands.log\"\n"
              "set -- $SSH_CONNECTION\n"
              "server=$3\n"
              "case $cmd in\n"
              "  scp\\ *)\n"
              "    if [ -e \"$d/failing-scp\" ]; then echo 'sh: 1: scp: not found' >&2; exit 127; fi ;;\n"
              "  mktemp\\ *)\n"
              "    if [ -e \"$d/failing-mktemp\" ]; then\n"
              "      echo \"mktemp: failed to create directory via template '${cmd##* }': No space left on device\" >&2\n"
              "      exit 1\n"
              "    fi\n"
              "    # Remember the directory, so that one a failed run leaves behind is removed too.\n"
              "    out=$(eval \"$cmd\"); rc=$?\n"
              "    printf '%s\\n' \"$out\"\n"
              "    [ $rc -ne 0 ] || printf '%s\\n' \"$out\" >> \"$d/made-dirs\"\n"
              "    exit $rc ;;\n"
              "  /tmp/corvane-audit.*/audit_remote_bin*)\n"
              "    bin=${cmd%% *}\n"
              "    if cmp -s \"$bin\" \"$d/expected-upload\"; then\n"
              "      echo \"upload ok $bin $(stat -c %a \"$bin\")\" >> \"$d/commands.log\"\n"
              "    else\n"
              "      echo \"upload differs $bin\" >> \"$d/commands.log\"\n"
              "    fi\n"
              "    if [ -e \"$d/fake-$server\" ]; then cp \"$d/fake-$server\" \"$bin\"; fi ;;\n"
              "esac\n"
              "# exec, so that the program is sshd's child and its exit or signal is the session's.\n"
              "eval \"exec $cmd\"\n",
              0755);
  // OpenSSH's sshd refuses to start without its privilege-separation directory.
  make_dir("/run/sshd", 0755);
  start_sshd();
}

// Children are stopped before files are removed. Only made-dirs lines under the
// /tmp/corvane-audit. prefix and free of ".." are deleted, so a stray line cannot reach elsewhere.
SshdHarness::~SshdHarness() {
  stop(agent_);
  stop(sshd_);
  std::istringstream made(read_whole(root_ + "/made-dirs"));
  std::string dir;
  while (std::getline(made, dir))
    if (dir.rfind("/tmp/corvane-audit.", 0) == 0 && dir.find("..") == std::string::npos) remove_tree(dir);
  remove_tree(root_);
}

// The key's comment is its name. Trailing newlines are stripped so public_line can be joined into
// authorized_keys one per line.
KeyPair SshdHarness::client_key(const std::string& name, const std::string& type) {
  KeyPair k;
  k.private_path = root_ + "/keys/" + name;
  k.public_path = k.private_path + ".pub";
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", name, "-f",
                                   k.private_path};
  if (type == "rsa") argv.insert(argv.begin() + 4, {"-b", "2048"});
  must_run(argv);
  k.public_line = read_whole(k.public_path);
  while (!k.public_line.empty() && k.public_line.back() == '\n') k.public_line.pop_back();
  return k;
}

// Each of up to 5 attempts writes a config with a new port. It removes the old log so an earlier
// attempt's ready line cannot match, then polls up to 200 times at 50 ms, about 10 s.
void SshdHarness::start_sshd() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    std::string p = std::to_string(port_);
    write_whole(root_ + "/sshd_config",
                "ListenAddress 127.0.0.1:" + p + "\n" +
                "ListenAddress 127.0.0.2:" + p + "\n" +
                "HostKey " + root_ + "/host_ed25519\n" +
                "HostKey " + root_ + "/host_ecdsa\n" +
                "HostKey " + root_ + "/host_rsa\n" +
                "AuthorizedKeysFile " + root_ + "/authorized_keys\n" +
                "StrictModes no\n"
                "UsePAM no\n"
                "PasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\n"
                "PermitRootLogin prohibit-password\n"
                "UseDNS no\n"
                "PrintMotd no\n"
                "MaxStartups 100\n"
                "LogLevel DEBUG1\n"
                // bash sources ~/.bashrc for commands run by sshd at shell
                // level 1 only; root's may be slow or print things.
                "SetEnv SHLVL=1\n"
                "PidFile " + root_ + "/sshd.pid\n" +
                "ForceCommand /bin/sh " + root_ + "/wrap.sh\n");
    std::string log = root_ + "/sshd.log";
    ::unlink(log.c_str());
    // -D keeps sshd in the foreground, so sshd_ is the listening process itself and waitpid and
    // stop work on it. -E sends its log to the file polled below.
    sshd_ = start_background({"/usr/sbin/sshd", "-D", "-f", root_ + "/sshd_config", "-E", log}, kToolEnv);
    std::string ready = "Server listening on 127.0.0.2 port " + p;
    for (int i = 0; i < 200; ++i) {
      if (read_whole(log).find(ready) != std::string::npos) return;
      int status = 0;
      // WNOHANG detects an sshd that exited early without blocking. Clearing sshd_ makes the stop
      // below a no-op.
      if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
        sshd_ = -1;
        break;  // most likely lost the port to someone else: try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached on timeout or early exit; a still-running sshd is terminated before the next port is
    // tried.
    stop(sshd_);
  }
  throw std::runtime_error("sshd did not start: " + read_whole(root_ + "/sshd.log"));
}

std::string SshdHarness::host_key(const std::string& type) const {
  return first_two_fields(read_whole(root_ + "/host_" + type + ".pub"));
}

std::string SshdHarness::known_hosts_line(const std::string& address, const std::string& type) const {
  return "[" + address + "]:" + std::to_string(port_) + " " + host_key(type);
}

// ssh-keygen -H rewrites hash_me in place, and the first line starting with "|1|" is the hashed
// form of the single entry written.
std::string SshdHarness::hashed_known_hosts_line(const std::string& address, const std::string& type) const {
  std::string file = root_ + "/hash_me";
  write_whole(file, known_hosts_line(address, type) + "\n");
  must_run({"/usr/bin/ssh-keygen", "-q", "-H", "-f", file});
  std::istringstream in(read_whole(file));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("|1|", 0) == 0) return line;
  throw std::runtime_error("ssh-keygen -H wrote no hashed line");
}

void SshdHarness::write_known_hosts(const std::string& content) const {
  write_whole(home_ + "/.ssh/known_hosts", content);
}

// Installs any key type under the id_rsa names. The private file is 0600 because ssh ignores
// private keys readable by others.
void SshdHarness::install_default_key(const KeyPair& key) const {
  write_whole(home_ + "/.ssh/id_rsa", read_whole(key.private_path), 0600);
  write_whole(home_ + "/.ssh/id_rsa.pub", read_whole(key.public_path));
}

// Each agent gets a new numbered socket, so a file left by the previous agent cannot be mistaken
// for the new one. The loop waits up to 200 × 25 ms for the socket before ssh-add loads the keys
// in the given order.
std::string SshdHarness::start_agent(const std::vector<KeyPair>& keys) {
  stop(agent_);
  std::string sock = root_ + "/agent." + std::to_string(++agent_count_);
  agent_ = start_background({"/usr/bin/ssh-agent", "-D", "-a", sock}, kToolEnv);
  for (int i = 0; i < 200 && ::access(sock.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::vector<std::string> env = kToolEnv;
  env.push_back("SSH_AUTH_SOCK=" + sock);
  for (const auto& k : keys) must_run({"/usr/bin/ssh-add", "-q", k.private_path}, env);
  return sock;
}

// wrap.sh copies fake-ADDRESS over the uploaded program for sessions arriving at that server
// address. Deleting the file restores real runs.
void SshdHarness::fake_remote(const std::string& address, const std::string& script_body) const {
  std::string path = root_ + "/fake-" + address;
  if (script_body.empty())
    ::unlink(path.c_str());
  else
    write_whole(path, "#!/bin/sh\n" + script_body, 0755);
}

// An empty flag file is enough, since wrap.sh only tests for its existence.
void SshdHarness::set_failing(const std::string& command, bool failing) const {
  std::string path = root_ + "/failing-" + command;
  if (failing)
    write_whole(path, "");
  else
    ::unlink(path.c_str());
}

std::vector<std::string> SshdHarness::commands() const {
  std::vector<std::string> out;
  std::istringstream in(read_whole(root_ + "/commands.log"));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// An offset at or past the end gives "", so a size taken by log_size() before an action yields
// only later lines.
std::string SshdHarness::log(std::size_t from) const {
  std::string all = read_whole(root_ + "/sshd.log");
  return from < all.size() ? all.substr(from) : std::string();
}

std::size_t SshdHarness::log_size() const { return read_whole(root_ + "/sshd.log").size(); }

// Re-reads the whole log every 20 ms until the text appears after from or timeout_s passes.
bool SshdHarness::wait_log(std::size_t from, const std::string& text, int timeout_s) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log(from).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The copy always goes to the same path, so each call overwrites the previous copy.
std::string SshdHarness::stripped_copy(const std::string& binary) const {
  std::string copy = root_ + "/corvane-audit";
  ProgramRun r = run_program({"/usr/bin/strip", "-o", copy, binary}, kToolEnv, "/", 60);
  return r.status == 0 ? copy : binary;
}

// expected-upload is re-pointed at this binary on every run. cmp in wrap.sh follows the symlink,
// so uploads are compared with the client binary currently running.
std::vector<std::string> SshdHarness::client_env(const std::string& binary,
                                                 const std::vector<std::string>& extra_env) const {
  std::string expected = root_ + "/expected-upload";
  ::unlink(expected.c_str());
  if (::symlink(binary.c_str(), expected.c_str()) != 0) throw std::runtime_error("symlink failed");
  std::vector<std::string> env = kToolEnv;
  env.push_back("HOME=" + home_);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

ProgramRun SshdHarness::run_client(const std::string& binary, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env) const {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, client_env(binary, extra_env), work_, 60);
}

ProgramRun SshdHarness::run_client_on_terminal(const std::string& binary, const std::vector<std::string>& args) const {
  std::vector<std::string> env = client_env(binary, {});
  // O_CLOEXEC keeps master and the original slave descriptor out of the child. dup2 clears that
  // flag on descriptors 1 and 2, so they survive execve.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  std::string slave_path = ::ptsname(master);
  int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open " + slave_path);
  // Output as written: no LF to CRLF translation.
  termios t{};
  ::tcgetattr(slave, &t);
  // Clearing OPOST disables output processing, so "\n" arrives as written instead of "\r\n".
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &t);
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  // argv and env pointers are built before fork, so the child only makes system calls before
  // execve.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    // Any failure to set up stdin, the terminal or the working directory ends the child with 127,
    // as does a failed execve.
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0 || ::chdir(work_.c_str()) != 0)
      ::_exit(127);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(slave);
  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{master, POLLIN, 0};
    // A poll timeout or exhausted deadline kills the child after 60 s in total and keeps the
    // output read so far.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      run.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The parent closed its slave copy first, so read fails or returns 0 only after every holder
    // of the terminal has closed it.
    break;  // EIO once the program and its children closed the terminal
  }
  ::close(master);
  int status = 0;
  // Retries only on EINTR, so the exit status is always collected and the child never left a
  // zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes pass through, signals map to 128 + signal (SIGKILL 9 gives 137), and anything else
  // gives -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return run;
}

}  // namespace corvane::testing
