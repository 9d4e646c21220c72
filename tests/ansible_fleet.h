// The fleet of the whole-play tests: sshd nodes in fixture hosts, the
// controller's files and ansible-playbook runs over them, and what the
// tests look for after a run (error records, the report's rows, clients
// left running). Shared by the fleet, network fault and remediation tests.

#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {

using nlohmann::json;

/// Processes on this machine whose working directory is below dir.
inline std::vector<std::string> processes_working_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& pid : dir_entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char buf[4096];
    ssize_t n = ::readlink(("/proc/" + pid + "/cwd").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string cwd(buf, static_cast<std::size_t>(n));
    if (cwd.rfind(dir + "/", 0) == 0) found.push_back(pid + " in " + cwd);
  }
  return found;
}

/// Timestamps replaced by "T": they differ from run to run.
inline std::string without_times(const std::string& document) {
  static const std::regex time(
      R"("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?Z")");
  return std::regex_replace(document, time, "\"T\"");
}

inline const std::vector<std::string> kToolEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};

inline void must_run(const std::vector<std::string>& argv) {
  ProgramRun r = run_program(argv, kToolEnv, "/", 60);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// A port on this loopback address that nothing listens on at the moment.
inline int unused_port(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port on " + address);
  }
  ::close(fd);
  return ntohs(a.sin_port);
}


/// One node of the fleet: an inventory host, and unless it is meant to be
/// unreachable, an sshd on its address inside its fixture host.
struct NodePlan {
  std::string name;
  std::string address;
  std::string group;   ///< inventory group
  std::string vars;    ///< more inventory variables, "key: value" lines
  std::function<void(FixtureHost&, const std::string& log)> setup;  ///< empty: no server of its own
  std::string via = {};  ///< without a setup: the node whose server it uses; empty: nothing listens
  bool noexec_tmp = false;  ///< its temporary directory is a tmpfs mounted noexec
  std::string hostname = {};  ///< the host name its audit sees; empty: its inventory name
  int port = 0;  ///< nonzero: the port its server (or whatever listens for it) is on
  /// A command prefix that starts its server elsewhere (in a network namespace of its own).
  std::vector<std::string> enter = {};
};

/// How the fleet is set up beyond its nodes.
struct FleetOptions {
  std::map<std::string, std::string> group_vars = {};  ///< group -> "key: value" lines
  std::string all_vars = {};  ///< more variables for every host, "key: value" lines
  uid_t controller_uid = 0;  ///< the user ansible-playbook runs as
  /// False: the run names no executable (the collection finds its own).
  bool name_binaries = true;
  /// The checkout whose collection install_collection builds.
  std::string source_dir = CORVANE_SOURCE_DIR;
};

/// The fleet, its controller files (key, known_hosts, ansible.cfg,
/// inventory) and the servers; everything is stopped and removed on destruction.
class Fleet {
 public:
  explicit Fleet(const std::vector<NodePlan>& plans, const FleetOptions& options = {}) : options_(options) {
    char tmpl[] = "/tmp/corvane-fleet.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    for (const char* d : {"/home", "/work", "/results", "/cp", "/logs", "/node-tmp", "/collections", "/bin"})
      make_dirs(root_ + d);
    // Another user's controller reads copies of the build's executables:
    // the checkout may be where only root can read (under /root, or in a
    // 0700 directory).
    audit_bin_ = CORVANE_AUDIT_BIN;
    report_bin_ = CORVANE_REPORT_BIN;
    node_build_ = CORVANE_AUDIT_NODE_GZ;
    if (options.controller_uid != 0) {
      for (std::string* bin : {&audit_bin_, &report_bin_, &node_build_}) {
        std::string copy = root_ + "/bin/" + bin->substr(bin->rfind('/') + 1);
        must_run({"/usr/bin/install", "-m", "0755", *bin, copy});
        *bin = copy;
      }
    }
    must_run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", root_ + "/client"});
    std::string known_hosts;
    // The binaries as group variables, so that a node's own can replace
    // them: the nodes are sent the compressed node build, a node with a
    // binary of its own that binary. No Python interpreter is named: the
    // nodes have none.
    std::string inventory = "all:\n  vars:\n    ansible_user: root\n" +
                            (options.name_binaries ? "    corvane_audit_binary: " + audit_bin_ +
                                                         "\n    corvane_audit_node_build: " + node_build_ + "\n"
                                                   : "") +
                            indent(options.all_vars, 4) + "  children:\n";
    std::map<std::string, std::string> groups;
    for (const auto& plan : plans) {
      auto node = std::make_unique<Node>();
      node->plan = plan;
      // A host on another's server shares that node's temporary directory.
      std::string tmp = node_tmp(plan.via.empty() ? plan.name : plan.via);
      make_dirs(tmp);
      ::chmod(tmp.c_str(), 0700);
      if (plan.setup) {
        start(*node);
        known_hosts += "[" + plan.address + "]:" + std::to_string(node->port) + " " + node->host_key + "\n";
      } else if (!plan.via.empty()) {
        node->port = find(plan.via).port;
      } else {
        node->port = plan.port != 0 ? plan.port : unused_port(plan.address);
      }
      // The name quoted: inventory names here include "../" and "/".
      groups[plan.group] += "        '" + plan.name + "':\n          ansible_host: " + plan.address +
                            "\n          ansible_port: " + std::to_string(node->port) +
                            "\n          corvane_audit_remote_tmp: " + tmp + "\n" + indent(plan.vars, 10) +
                            (plan.vars.find("corvane_audit_binary:") != std::string::npos
                                 ? "          corvane_audit_node_build: \"\"\n"
                                 : "");
      nodes_.push_back(std::move(node));
    }
    for (const auto& [group, hosts] : groups) {
      inventory += "    " + group + ":\n      hosts:\n" + hosts;
      auto vars = options.group_vars.find(group);
      if (vars != options.group_vars.end()) inventory += "      vars:\n" + indent(vars->second, 8);
    }
    write_whole(root_ + "/known_hosts", known_hosts);
    write_whole(root_ + "/inventory.yml", inventory);
    // The operator's own settings only (key, host keys, forks): what the
    // run relies on beyond them the playbook sets itself.
    write_whole(root_ + "/ansible.cfg",
                "[defaults]\n"
                "forks = 30\n"
                "retry_files_enabled = false\n"
                "private_key_file = " + root_ + "/client\n" +
                "local_tmp = " + root_ + "/home/.ansible/tmp\n" +
                // For the controller's own tasks (the user may have no home).
                "remote_tmp = " + root_ + "/home/.ansible/remote\n" +
                "[ssh_connection]\n"
                "control_path_dir = " + root_ + "/cp\n" +
                "ssh_common_args = -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + root_ +
                "/known_hosts\n");
    if (options.controller_uid != 0) {
      // The controller's files belong to that user; the nodes stay root's.
      for (const char* d : {"", "/home", "/work", "/results", "/cp", "/collections", "/client", "/bin"})
        if (::chown((root_ + d).c_str(), options.controller_uid, options.controller_uid) != 0)
          throw std::runtime_error("chown failed");
    }
  }

  ~Fleet() {
    // The connections Ansible keeps open, then the servers with everything
    // in their namespaces (sshd is their init: killing it ends them all).
    for (const auto& socket : dir_entries(root_ + "/cp"))
      run_program({"/usr/bin/ssh", "-o", "ControlPath=" + root_ + "/cp/" + socket, "-O", "exit", "fleet"}, kToolEnv,
                  "/", 10);
    for (auto& node : nodes_) {
      if (node->pid <= 0) continue;
      ::kill(node->pid, SIGKILL);
      ::waitpid(node->pid, nullptr, 0);
    }
    remove_tree(root_);
  }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  /// Runs the checkout's ansible/audit.yml by its path over the inventory,
  /// from a working directory of its own, with these extra arguments.
  ProgramRun playbook(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    return ansible_playbook(std::string(CORVANE_SOURCE_DIR) + "/ansible/audit.yml", args, env);
  }

  /// Builds the collection with ansible-galaxy from a copy of its sources
  /// that the controller's user owns (the checkout may be root's alone),
  /// installs it below root()/collections and returns what that printed.
  ProgramRun install_collection() const {
    std::string src = root_ + "/work/src";
    must_run({"/bin/cp", "-R", options_.source_dir + "/ansible/ansible_collections/corvane/audit", src});
    if (options_.controller_uid != 0) {
      std::string id = std::to_string(options_.controller_uid);
      must_run({"/bin/chown", "-R", id + ":" + id, src});
    }
    ProgramRun built = as_controller({"/usr/bin/ansible-galaxy", "collection", "build", "--output-path", root_ + "/work", src});
    if (built.status != 0) return built;
    return install_tarball(root_ + "/work/corvane-audit-" CORVANE_VERSION ".tar.gz");
  }

  /// Installs a collection tarball below root()/collections as the
  /// controller's user, in place of one installed there.
  ProgramRun install_tarball(const std::string& tarball) const {
    return as_controller(
        {"/usr/bin/ansible-galaxy", "collection", "install", "--force", "-p", root_ + "/collections", tarball});
  }

  /// Runs a playbook, a path or a collection's name, over the inventory
  /// with these extra arguments and environment.
  ProgramRun run_playbook(const std::string& playbook, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) const {
    return ansible_playbook(playbook, args, env);
  }

  /// The fixture host of a node that has a server of its own.
  const FixtureHost& host(const std::string& name) const { return *find(name).host; }

  /// Runs the installed playbook corvane.audit.fleet (install_collection first).
  ProgramRun installed_playbook(const std::vector<std::string>& args) const {
    return ansible_playbook("corvane.audit.fleet", args, {"ANSIBLE_COLLECTIONS_PATH=" + root_ + "/collections"});
  }

  /// Starts the installed playbook corvane.audit.fleet in a process group
  /// of its own, as a terminal's foreground job, standard output and error
  /// to out_file; returns its process id (the group's).
  pid_t start_installed_playbook(const std::vector<std::string>& args, const std::string& out_file) const {
    std::vector<std::string> argv = {"/usr/bin/ansible-playbook", "-i", root_ + "/inventory.yml", "corvane.audit.fleet",
                                     "-e", "corvane_audit_results_dir=" + root_ + "/results"};
    if (options_.name_binaries) argv.insert(argv.end(), {"-e", "corvane_audit_report_binary=" + report_bin_});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = controller_env({"ANSIBLE_COLLECTIONS_PATH=" + root_ + "/collections"});
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, (root_ + "/work").c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start ansible-playbook");
    return pid;
  }

  /// Runs a command on a node over SSH as root.
  ProgramRun ssh(const std::string& name, const std::string& command) const {
    const Node& node = find(name);
    return run_program({"/usr/bin/ssh", "-i", root_ + "/client", "-p", std::to_string(node.port), "-o", "BatchMode=yes",
                        "-o", "UserKnownHostsFile=" + root_ + "/known_hosts", "-o", "ControlMaster=no",
                        "root@" + node.plan.address, command},
                       kToolEnv, "/", 60);
  }

  /// The run directories made so far, oldest first.
  std::vector<std::string> runs() const { return dir_entries(root_ + "/results"); }
  std::string run_path(const std::string& run) const { return root_ + "/results/" + run; }
  /// Where the node's private temporary directories are made.
  /// (The name made a plain file name: inventory names here include "../".)
  std::string node_tmp(const std::string& name) const {
    std::string plain = name.substr(0, 64);
    for (char& c : plain)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return root_ + "/node-tmp/" + plain;
  }
  std::string node_tmp_root() const { return root_ + "/node-tmp"; }
  /// The working directories the node's fake tools ran in, one a line.
  std::string tool_dirs(const std::string& name) const { return read_whole(log_path(name)); }

  /// The audit run directly in a fresh namespace of the node's fixture, with
  /// the environment its sshd gives a session.
  ProgramRun direct_audit(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) const {
    const Node& node = find(name);
    std::vector<std::string> argv = {"/usr/bin/env", "-i", session_path(node), "HOME=/root", "LANG=C.UTF-8"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(CORVANE_AUDIT_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(namespaced(node, argv), kToolEnv, root_ + "/work", 60);
  }

  std::string root() const { return root_; }
  /// The process that holds the node's server and its namespaces (-1: none).
  pid_t server_pid(const std::string& name) const { return find(name).pid; }

 private:
  struct Node {
    NodePlan plan;
    std::unique_ptr<FixtureHost> host;
    int port = 0;
    pid_t pid = -1;
    std::string host_key;  ///< "type base64"
  };

  static std::string indent(const std::string& vars, std::size_t by) {
    std::string out;
    for (const auto& line : lines_of(vars)) out += std::string(by, ' ') + line + "\n";
    return out;
  }

  std::vector<std::string> controller_env(const std::vector<std::string>& more) const {
    std::vector<std::string> env = kToolEnv;
    env.insert(env.end(), {"HOME=" + root_ + "/home", "ANSIBLE_CONFIG=" + root_ + "/ansible.cfg", "ANSIBLE_NOCOLOR=1",
                           "ANSIBLE_FORCE_COLOR=0"});
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  /// argv as the controller's user (setpriv: no groups, no capabilities).
  ProgramRun as_controller(std::vector<std::string> argv, const std::vector<std::string>& env_more = {}) const {
    if (options_.controller_uid != 0) {
      std::string id = std::to_string(options_.controller_uid);
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                 "--inh-caps=-all", "--bounding-set=-all"});
    }
    return run_program(argv, controller_env(env_more), root_ + "/work", 300);
  }

  ProgramRun ansible_playbook(const std::string& playbook, const std::vector<std::string>& args,
                              const std::vector<std::string>& env_more) const {
    std::vector<std::string> argv = {"/usr/bin/ansible-playbook", "-i", root_ + "/inventory.yml", playbook,
                                     "-e", "corvane_audit_results_dir=" + root_ + "/results"};
    if (options_.name_binaries) argv.insert(argv.end(), {"-e", "corvane_audit_report_binary=" + report_bin_});
    argv.insert(argv.end(), args.begin(), args.end());
    return as_controller(argv, env_more);
  }

  std::string log_path(const std::string& name) const { return root_ + "/logs/" + name + ".dirs"; }

  const Node& find(const std::string& name) const {
    for (const auto& n : nodes_)
      if (n->plan.name == name) return *n;
    throw std::runtime_error("no node " + name);
  }

  static std::string session_path(const Node& node) {
    return "PATH=" + node.host->tool_dir() + ":/usr/sbin:/usr/bin:/sbin:/bin";
  }

  /// argv in the node's namespaces: its own host name, process ids and mounts
  /// (the fixture). --kill-child: when unshare dies, the namespace's init goes.
  static std::vector<std::string> namespaced(const Node& node, const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"/usr/bin/unshare", "-u", "-p", "-f", "--mount-proc", "--kill-child",
                                        "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"",
                                        node.plan.hostname.empty() ? node.plan.name : node.plan.hostname};
    auto inner = node.host->namespace_command(argv);
    command.insert(command.end(), inner.begin(), inner.end());
    return command;
  }

  void start(Node& node) {
    node.host = std::make_unique<FixtureHost>();
    node.plan.setup(*node.host, log_path(node.plan.name));
    std::string base = root_ + "/" + node.plan.name;
    must_run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", base + ".key"});
    std::istringstream pub(read_whole(base + ".key.pub"));
    std::string type, key;
    pub >> type >> key;
    node.host_key = type + " " + key;
    write_whole(root_ + "/authorized_keys", read_whole(root_ + "/client.pub"));
    make_dirs("/run/sshd");
    for (int attempt = 0; attempt < 5; ++attempt) {
      node.port = node.plan.port != 0 ? node.plan.port : unused_port(node.plan.address);
      std::string listen = node.plan.address + " port " + std::to_string(node.port);
      write_whole(base + ".sshd_config",
                  "ListenAddress " + node.plan.address + ":" + std::to_string(node.port) + "\n" +
                  "HostKey " + base + ".key\n" +
                  "AuthorizedKeysFile " + root_ + "/authorized_keys\n" +
                  "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nUseDNS no\nPrintMotd no\nMaxStartups 100\n"
                  "Subsystem sftp /usr/lib/openssh/sftp-server\n"
                  // The fake tools first, as on the fixture host; SHLVL=1 keeps
                  // bash from reading root's ~/.bashrc for every command.
                  "SetEnv SHLVL=1 " + session_path(node) + "\n" +
                  "PidFile none\n");
      std::string log = base + ".sshd.log";
      ::unlink(log.c_str());
      std::vector<std::string> sshd = {"/usr/sbin/sshd", "-D", "-f", base + ".sshd_config", "-E", log};
      if (node.plan.noexec_tmp)
        sshd.insert(sshd.begin(), {"/bin/sh", "-c", "mount -t tmpfs -o noexec,mode=0700 corvane-noexec \"$0\" && exec \"$@\"",
                                   node_tmp(node.plan.name)});
      std::vector<std::string> server = node.plan.enter;
      for (auto& arg : namespaced(node, sshd)) server.push_back(std::move(arg));
      node.pid = start_background(server, kToolEnv);
      for (int i = 0; i < 200; ++i) {
        if (read_whole(log).find("Server listening on " + listen) != std::string::npos) return;
        if (::waitpid(node.pid, nullptr, WNOHANG) == node.pid) break;  // lost the port: try another
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(node.pid, SIGKILL);
      ::waitpid(node.pid, nullptr, 0);
      node.pid = -1;
    }
    throw std::runtime_error("sshd for " + node.plan.name + " did not start: " + read_whole(base + ".sshd.log"));
  }

  FleetOptions options_;
  std::string root_;
  std::string audit_bin_;   ///< the audit executable the inventory names
  std::string report_bin_;  ///< the report executable the run names
  std::string node_build_;  ///< the compressed node build the inventory names
  std::vector<std::unique_ptr<Node>> nodes_;
};

/// A fake tool's body that first notes the directory it runs in.
inline std::string noting(const std::string& log, const std::string& body) { return "pwd >> '" + log + "'\n" + body; }

inline std::string storcli(const std::string& log, const std::string& firmware) {
  return "#!/bin/sh\n" + noting(log,
                                "case \"$1\" in\n"
                                "show) echo '{\"Controllers\":[{\"Command Status\":{\"Status\":\"Success\"},"
                                "\"Response Data\":{\"Number of Controllers\":1}}]}' ;;\n"
                                "/c0) echo '{\"Controllers\":[{\"Command Status\":{\"Status\":\"Success\"},"
                                "\"Response Data\":{\"Version\":{\"Firmware Version\":\"" +
                                    firmware + "\"}}}]}' ;;\n"
                                "*) exit 3 ;;\nesac\n");
}

// A Debian storage node on which every check of every group passes. It has
// no Python: the fleet run needs a POSIX shell and coreutils only.
inline void healthy_node(FixtureHost& h, const std::string& log) {
  h.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  h.hide("/etc/udev/rules.d/99-ceph-write-through.rules");
  h.hide("/etc/ctdb/ctdb.conf");
  h.hide("/etc/sysconfig/ctdb");
  for (const char* python : {"/usr/bin/python3", "/usr/bin/python3.11"}) h.hide(python);
  h.file("/lib/udev/rules.d/99-ceph-write-through.rules",
         "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"\n");
  h.file("/sys/class/scsi_disk/0:0:0:0/cache_type", "write through\n");
  h.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0\n");
  h.file("/sys/block/sda/queue/rotational", "1\n");
  h.file("/sys/block/sda/queue/scheduler", "[mq-deadline] kyber bfq none\n");
  h.file("/sys/block/sdb/queue/rotational", "0\n");
  h.file("/sys/block/sdb/queue/scheduler", "mq-deadline [kyber] none\n");
  h.file("/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  h.file("/etc/fstab", "UUID=8f3c-11 / ext4 errors=remount-ro 0 1\n");
  h.file("/opt/corvane/tools/storcli64", storcli(log, "16.00.01.00"), 0755);
  h.tool("swapon", noting(log, "exit 0"));
  h.tool("dpkg-query", noting(log, "printf 'ii \\tsamba\\t2:4.17.12+dfsg-0+cvn1\\n'"));
}

inline json parse_file(const std::string& path) { return json::parse(read_whole(path)); }

inline const nlohmann::json* host_entry(const nlohmann::json& report, const std::string& name) {
  for (const auto& h : report["hosts"])
    if (h["name"] == name) return &h;
  return nullptr;
}

/// SSH clients and their guards still running that belong to this fleet
/// (their command lines name its files), with their command lines.
inline std::vector<std::string> clients_of(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& pid : dir_entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_whole("/proc/" + pid + "/cmdline");
    if (cmdline.find(root) == std::string::npos) continue;
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    std::string base = argv0.substr(argv0.rfind('/') + 1);
    if (base == "ssh" || argv0.rfind("ssh:", 0) == 0 || cmdline.find("client_guard.py") != std::string::npos ||
        cmdline.find("/corvane-client.") != std::string::npos) {
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      found.push_back(pid + ": " + cmdline);
    }
  }
  return found;
}

/// A check's status in a host's document, or "absent".
inline std::string status_of(const json& host, const std::string& check) {
  for (const auto& r : host["results"])
    if (r["check_id"] == check) return r["status"];
  return "absent";
}

}  // namespace corvane::testing
