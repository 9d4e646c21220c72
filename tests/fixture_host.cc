/*
 * Builds throwaway fixture hosts and runs programs against them: a temporary root holds a tree of
 * files laid over the real filesystem, a bin directory of scripts that becomes the only PATH, and
 * a work directory the program runs in. The setup methods write into the tree and record each host
 * path in paths_. At each run, mount_script turns those paths into bind and overlay mounts, and a
 * shell applies them inside a fresh mount namespace made by unshare before it runs the program
 * with a cleared environment. Call writable() before a run if writes should land in the tree.
 * tree_listing, work_files and read_work_file let tests compare the state before and after a run,
 * and the destructor deletes the whole root.
 */
#include "fixture_host.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvane::testing {
namespace {

// Paths must be absolute: "/a/b" gives "/a", "/a" gives "/" because the slash is at index 0, and
// "/" stays "/", so the upward walk in mount_script always ends at the root.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The added slash keeps prefixes from matching: "/sys/block" is under "/sys", but "/sysfoo" is
// not.
bool under(const std::string& path, const std::string& top) {
  return path == top || path.rfind(top + "/", 0) == 0;
}

// Single-quotes a word for sh; each quote inside becomes '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// mkdtemp creates the root as 0700; widening root_ and work_ lets a process run as another user
// reach the copied binary in root_ and write its reports into work_.
FixtureHost::FixtureHost() {
  char tmpl[] = "/tmp/corvane-fixture.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);
  tree_ = root_ + "/tree";
  bin_ = root_ + "/bin";
  work_ = root_ + "/work";
  make_dirs(tree_);
  make_dirs(bin_);
  make_dirs(work_);
  ::chmod(work_.c_str(), 0777);
}

FixtureHost::~FixtureHost() { remove_tree(root_); }

// Mounting needs root, and every run goes through /usr/bin/unshare.
bool FixtureHost::supported() {
  if (::geteuid() != 0) return false;
  return ::access("/usr/bin/unshare", X_OK) == 0;
}

void FixtureHost::file(const std::string& path, const std::string& content, mode_t mode) {
  write_whole(tree_ + path, content, mode);
  paths_.insert(path);
}

// Recording path + "/." makes parent_of yield the directory itself, so the directory, or its
// nearest ancestor on the host, becomes a mount unit.
void FixtureHost::dir(const std::string& path, mode_t mode) {
  make_dirs(tree_ + path);
  ::chmod((tree_ + path).c_str(), mode);
  paths_.insert(path + "/.");
}

void FixtureHost::fifo(const std::string& path) {
  make_dirs(parent_of(tree_ + path));
  if (::mkfifo((tree_ + path).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed for " + path);
  paths_.insert(path);
}

void FixtureHost::symlink(const std::string& path, const std::string& target) {
  make_dirs(parent_of(tree_ + path));
  ::unlink((tree_ + path).c_str());
  if (::symlink(target.c_str(), (tree_ + path).c_str()) != 0) throw std::runtime_error("symlink failed");
  paths_.insert(path);
}

// An overlay whiteout: a 0/0 character device in a layer hides the host file of the same name
// below it.
void FixtureHost::hide(const std::string& path) {
  make_dirs(parent_of(tree_ + path));
  if (::mknod((tree_ + path).c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0)
    throw std::runtime_error("whiteout failed for " + path);
  paths_.insert(path);
}

// PATH is reset inside each script because the run's PATH holds only bin_, so the script's own
// commands would otherwise resolve to other fixture tools.
void FixtureHost::tool(const std::string& name, const std::string& script_body) {
  write_whole(bin_ + "/" + name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + script_body + "\n", 0755);
}

void FixtureHost::env(const std::string& name, const std::string& value) { env_[name] = value; }

std::string FixtureHost::mount_script() const {
  // One mount per unit: the deepest directory that exists on the host above
  // each fixture path. /proc files are bound one by one; /sys and /opt trees
  // replace the host's; everything else is an overlay over the host's files.
  std::set<std::string> units;
  std::vector<std::string> proc_files;
  for (const auto& p : paths_) {
    if (under(p, "/proc")) {
      proc_files.push_back(p);
      continue;
    }
    // Climbs to the deepest directory that exists on the host, because a mount needs an existing
    // mount point; for /etc/udev/rules.d/x.rules on a host without rules.d, the unit is /etc/udev.
    std::string d = parent_of(p);
    while (!is_dir(d)) d = parent_of(d);
    units.insert(d);
  }
  // A unit inside another unit is dropped, since the outer mount already carries its files; "/" is
  // not counted as an outer unit.
  std::vector<std::string> kept;
  for (const auto& u : units) {
    bool nested = std::any_of(units.begin(), units.end(),
                              [&](const std::string& other) { return other != u && other != "/" && under(u, other); });
    if (!nested) kept.push_back(u);
  }
  // With set -e, a failed mount stops the script before the program runs.
  std::string script = "set -e\n";
  int overlays = 0;
  for (const auto& u : kept) {
    // The mount goes on the resolved path, so a symlinked host directory is overlaid where its
    // files really are.
    char real[PATH_MAX];
    if (::realpath(u.c_str(), real) == nullptr) throw std::runtime_error("realpath " + u);
    std::string src = tree_ + u;
    if (under(u, "/sys") || under(u, "/opt")) {
      script += "mount --bind " + quote(src) + " " + quote(real) + "\n";
    } else if (writable_) {
      // The tree is the upper layer: writes land in it, never in the host's
      // directory below. Each overlay has a fresh work directory of its own.
      std::string work = root_ + "/overlay-work/" + std::to_string(overlays++);
      script += "rm -rf " + quote(work) + " && mkdir -p " + quote(work) + "\n";
      script += "mount -t overlay overlay -o " +
                quote("lowerdir=" + std::string(real) + ",upperdir=" + src + ",workdir=" + work) + " " + quote(real) +
                "\n";
    } else {
      // With two lower layers and no upper layer the overlay is read-only, and the tree, listed
      // first, wins over the host's files.
      script += "mount -t overlay overlay -o " + quote("lowerdir=" + src + ":" + real) + " " + quote(real) + "\n";
    }
  }
  // /proc files are bound one at a time, each over an existing host file.
  for (const auto& f : proc_files) script += "mount --bind " + quote(tree_ + f) + " " + quote(f) + "\n";
  return script;
}

void FixtureHost::writable() { writable_ = true; }

RunResult FixtureHost::run(const std::vector<std::string>& args) { return run_impl(CORVANE_AUDIT_BIN, args, false); }

RunResult FixtureHost::run_binary(const std::string& binary, const std::vector<std::string>& args) {
  return run_impl(binary, args, false);
}

RunResult FixtureHost::run_as_nobody(const std::vector<std::string>& args) {
  return run_impl(CORVANE_AUDIT_BIN, args, true);
}

RunResult FixtureHost::run_with_stdout(const std::vector<std::string>& args, const std::string& shell_tail) {
  return run_impl(CORVANE_AUDIT_BIN, args, false, shell_tail);
}

RunResult FixtureHost::run_impl(const std::string& program, const std::vector<std::string>& args, bool as_nobody,
                                const std::string& shell_tail) {
  std::string script = mount_script();
  script += "cd " + quote(work_) + "\n";
  // exec replaces the shell, so the run's status is the program's own.
  if (shell_tail.empty()) {
    script += "exec /usr/bin/env -i \"$@\"\n";
  } else {
    // The audit's own status, not the tail's, is the run's status.
    const std::string status_file = quote(root_ + "/status");
    // Without set +e, a failing tail would end the script before the saved status is returned.
    script += "set +e\n";
    script += "{ /usr/bin/env -i \"$@\"; echo $? >" + status_file + "; } " + shell_tail + "\n";
    script += "exit \"$(cat " + status_file + ")\"\n";
  }
  write_whole(root_ + "/run.sh", script, 0644);

  // The words after run.sh become "$@", so env -i gets only PATH=bin_, HOME, LANG and the env_
  // entries, then the program and its arguments.
  std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", root_ + "/run.sh",
                                   "PATH=" + bin_, "HOME=/root", "LANG=C.UTF-8"};
  for (const auto& [k, v] : env_) argv.push_back(k + "=" + v);
  std::string binary = program;
  if (as_nobody) {
    // setpriv goes between env and the binary, so it drops privileges only after the mounts are
    // done as root.
    for (const char* a : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) argv.push_back(a);
    // A copy the unprivileged user can run: the build may be where only
    // root can read (a checkout under /root, or in a 0700 directory).
    binary = root_ + "/" + program.substr(program.rfind('/') + 1);
    // The copy is made once and reused by later runs on this host.
    if (::access(binary.c_str(), X_OK) != 0) write_whole(binary, read_whole(program), 0755);
  }
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, current_environment(), "/", 300);
}

// Gives a command that applies the same mounts and then runs argv with the caller's environment;
// it writes serve.sh, so the path set must be final first.
std::vector<std::string> FixtureHost::namespace_command(const std::vector<std::string>& argv) {
  write_whole(root_ + "/serve.sh", mount_script() + "exec \"$@\"\n", 0644);
  std::vector<std::string> command = {"/usr/bin/unshare", "-m", "/bin/sh", root_ + "/serve.sh"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Produces a text snapshot of the tree: lines such as "/etc 0755 dir", symlinks are read without
// being followed, regular files carry their full content, and specials such as whiteouts show
// their device number; entries are sorted, so equal trees give equal strings, and a missing path
// gives "".
std::string FixtureHost::tree_listing(const std::string& path) const {
  std::string out;
  std::function<void(const std::string&)> walk = [&](const std::string& host_path) {
    const std::string at = tree_ + host_path;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string line = (host_path.empty() ? "/" : host_path) + " " + mode + " ";
    if (S_ISDIR(st.st_mode)) {
      out += line + "dir\n";
      std::vector<std::string> names = dir_entries(at);
      std::sort(names.begin(), names.end());
      for (const auto& n : names) walk(host_path + "/" + n);
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = ::readlink(at.c_str(), target, sizeof target);
      // readlink adds no terminating NUL, so only n bytes are used.
      out += line + "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + "\n";
    } else if (S_ISREG(st.st_mode)) {
      out += line + "file " + std::to_string(st.st_size) + "\n" + read_whole(at) + "\n";
    } else {
      out += line + "special " + std::to_string(st.st_rdev) + "\n";
    }
  };
  walk(path);
  return out;
}

std::vector<std::string> FixtureHost::work_files() const { return dir_entries(work_); }

std::string FixtureHost::read_work_file(const std::string& name) const { return read_whole(work_ + "/" + name); }

// Each case gets a fresh read-only host; the report's first line is skipped, and the rest must be
// exactly the one expected row.
void run_check_cases(const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureHost host;
    c.setup(host);
    RunResult r = host.run({"--check", c.check, "-o", "r.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report = host.read_work_file("r.tsv");
    EXPECT_EQ(report.substr(report.find('\n') + 1), c.row + "\n");
  }
}

}  // namespace corvane::testing
