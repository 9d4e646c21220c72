// Fleet audits through the Ansible playbook (ansible/audit.yml): real sshd
// servers on 127.0.0.1-127.0.0.8, each a fixture host in mount, UTS and PID
// namespaces of its own, an inventory host on 127.0.0.9 where nothing
// listens, a node whose audit hangs, and the fleet report over the run.

#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

const std::vector<std::string> kToolEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};

void must_run(const std::vector<std::string>& argv) {
  ProgramRun r = run_program(argv, kToolEnv, "/", 60);
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed: " + r.err);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// A port on this loopback address that nothing listens on at the moment.
int unused_port(const std::string& address) {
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

/// Processes on this machine whose working directory is below dir.
std::vector<std::string> processes_working_in(const std::string& dir) {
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
std::string without_times(const std::string& document) {
  static const std::regex time(
      R"("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?Z")");
  return std::regex_replace(document, time, "\"T\"");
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
};

/// The fleet, its controller files (key, known_hosts, ansible.cfg,
/// inventory) and the servers; everything is stopped and removed on destruction.
class Fleet {
 public:
  explicit Fleet(const std::vector<NodePlan>& plans) {
    char tmpl[] = "/tmp/corvane-fleet.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    for (const char* d : {"/home", "/work", "/results", "/cp", "/logs", "/node-tmp"}) make_dirs(root_ + d);
    must_run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet", "-f", root_ + "/client"});
    std::string known_hosts;
    // The binary as a group variable, so that a node's own can replace it.
    std::string inventory = "all:\n  vars:\n    ansible_user: root\n    ansible_python_interpreter: /usr/bin/python3\n"
                            "    corvane_binary: " CORVANE_AUDIT_BIN "\n"
                            "  children:\n";
    std::map<std::string, std::string> groups;
    for (const auto& plan : plans) {
      auto node = std::make_unique<Node>();
      node->plan = plan;
      if (plan.setup) {
        start(*node);
        known_hosts += "[" + plan.address + "]:" + std::to_string(node->port) + " " + node->host_key + "\n";
      } else if (!plan.via.empty()) {
        node->port = find(plan.via).port;
      } else {
        node->port = unused_port(plan.address);
      }
      std::string tmp = node_tmp(plan.name);
      make_dirs(tmp);
      ::chmod(tmp.c_str(), 0700);
      groups[plan.group] += "        " + plan.name + ":\n          ansible_host: " + plan.address +
                            "\n          ansible_port: " + std::to_string(node->port) +
                            "\n          corvane_remote_tmp: " + tmp + "\n" + indent(plan.vars);
      nodes_.push_back(std::move(node));
    }
    for (const auto& [group, hosts] : groups) inventory += "    " + group + ":\n      hosts:\n" + hosts;
    write_whole(root_ + "/known_hosts", known_hosts);
    write_whole(root_ + "/inventory.yml", inventory);
    write_whole(root_ + "/ansible.cfg",
                "[defaults]\n"
                "forks = 20\n"
                "gathering = explicit\n"
                "retry_files_enabled = false\n"
                "private_key_file = " + root_ + "/client\n" +
                "local_tmp = " + root_ + "/home/.ansible/tmp\n" +
                "remote_tmp = " + root_ + "/node-tmp/ansible\n" +
                "[ssh_connection]\n"
                "pipelining = true\n"
                "control_path_dir = " + root_ + "/cp\n" +
                "ssh_args = -o ControlMaster=auto -o ControlPersist=30s -o BatchMode=yes"
                " -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + root_ + "/known_hosts\n");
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

  /// Runs ansible-playbook audit.yml over the inventory with these extra arguments.
  ProgramRun playbook(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/ansible-playbook", "-i", root_ + "/inventory.yml",
                                     std::string(CORVANE_SOURCE_DIR) + "/ansible/audit.yml",
                                     "-e", "corvane_report_binary=" CORVANE_REPORT_BIN,
                                     "-e", "corvane_results_dir=" + root_ + "/results"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = kToolEnv;
    env.insert(env.end(), {"HOME=" + root_ + "/home", "ANSIBLE_CONFIG=" + root_ + "/ansible.cfg", "ANSIBLE_NOCOLOR=1"});
    return run_program(argv, env, root_ + "/work", 300);
  }

  /// The run directories made so far, oldest first.
  std::vector<std::string> runs() const { return dir_entries(root_ + "/results"); }
  std::string run_path(const std::string& run) const { return root_ + "/results/" + run; }
  /// Where the node's private temporary directories are made.
  std::string node_tmp(const std::string& name) const { return root_ + "/node-tmp/" + name; }
  std::string node_tmp_root() const { return root_ + "/node-tmp"; }
  /// The working directories the node's fake tools ran in, one a line.
  std::string tool_dirs(const std::string& name) const { return read_whole(log_path(name)); }

  /// The audit run directly in a fresh namespace of the node's fixture, with
  /// the environment its sshd gives a session.
  ProgramRun direct_audit(const std::string& name, const std::vector<std::string>& args) const {
    const Node& node = find(name);
    std::vector<std::string> argv = {"/usr/bin/env", "-i", session_path(node), "HOME=/root", "LANG=C.UTF-8",
                                     CORVANE_AUDIT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(namespaced(node, argv), kToolEnv, root_ + "/work", 60);
  }

  std::string root() const { return root_; }

 private:
  struct Node {
    NodePlan plan;
    std::unique_ptr<FixtureHost> host;
    int port = 0;
    pid_t pid = -1;
    std::string host_key;  ///< "type base64"
  };

  static std::string indent(const std::string& vars) {
    std::string out;
    for (const auto& line : lines_of(vars)) out += "          " + line + "\n";
    return out;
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
                                        "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", node.plan.name};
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
      node.port = unused_port(node.plan.address);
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
      node.pid = start_background(
          namespaced(node, {"/usr/sbin/sshd", "-D", "-f", base + ".sshd_config", "-E", log}), kToolEnv);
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

  std::string root_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

/// A fake tool's body that first notes the directory it runs in.
std::string noting(const std::string& log, const std::string& body) { return "pwd >> '" + log + "'\n" + body; }

std::string storcli(const std::string& log, const std::string& firmware) {
  return "#!/bin/sh\n" + noting(log,
                                "case \"$1\" in\n"
                                "show) echo '{\"Controllers\":[{\"Command Status\":{\"Status\":\"Success\"},"
                                "\"Response Data\":{\"Number of Controllers\":1}}]}' ;;\n"
                                "/c0) echo '{\"Controllers\":[{\"Command Status\":{\"Status\":\"Success\"},"
                                "\"Response Data\":{\"Version\":{\"Firmware Version\":\"" +
                                    firmware + "\"}}}]}' ;;\n"
                                "*) exit 3 ;;\nesac\n");
}

// A Debian storage node on which every check of every group passes.
void healthy_node(FixtureHost& h, const std::string& log) {
  h.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  h.hide("/etc/udev/rules.d/99-ceph-write-through.rules");
  h.hide("/etc/ctdb/ctdb.conf");
  h.hide("/etc/sysconfig/ctdb");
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

std::vector<NodePlan> full_fleet() {
  // In the audit's place on one node: a warning on standard error, then the
  // real audit (the build tree is visible on the nodes).
  std::string noisy = std::string(CORVANE_AUDIT_BIN) + "-noisy";
  write_whole(noisy, "#!/bin/sh\necho 'a warning from the node' >&2\nexec " CORVANE_AUDIT_BIN " \"$@\"\n", 0755);
  auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };
  return {
      {"node1", "127.0.0.1", "ceph", "", healthy},
      {"node2", "127.0.0.2", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/opt/corvane/tools/storcli64", storcli(log, "15.00.00.00"), 0755);
       }},
      {"node3", "127.0.0.3", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/sys/block/sdb/queue/scheduler", "[mq-deadline] kyber none\n");
       }},
      {"node4", "127.0.0.4", "ceph", "",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/etc/os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n");
         h.tool("which", noting(log, "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm"));
         h.tool("tuned-adm", noting(log, "echo 'Current active profile: throughput-performance'"));
         h.tool("rpm", noting(log, "exit 0"));
       }},
      {"node5", "127.0.0.5", "ceph", "corvane_timeout: 8",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.file("/opt/corvane/tools/storcli64", "#!/bin/sh\n" + noting(log, "exec sleep 300\n"), 0755);
       }},
      {"node6", "127.0.0.6", "samba", "", healthy},
      {"node7", "127.0.0.7", "proxmox_ceph", "", healthy},
      {"node8", "127.0.0.8", "ceph", "corvane_check: swap-off",
       [](FixtureHost& h, const std::string& log) {
         healthy_node(h, log);
         h.tool("swapon", noting(log, "echo /dev/sda2"));
       }},
      {"node9", "127.0.0.9", "ceph", "", nullptr},
      // On node1's server again, with a mistyped group.
      {"typo", "127.0.0.1", "ceph", "corvane_group: cehp", nullptr, "node1"},
      // Programs in the audit's place: one warns on standard error before
      // the real audit, one prints no document (on node1's server).
      {"noisy", "127.0.0.10", "ceph", "corvane_binary: " + noisy, healthy},
      {"garbled", "127.0.0.1", "ceph", "corvane_binary: " CORVANE_SOURCE_DIR "/tests/fixtures/fleet/garbled-audit",
       nullptr, "node1"},
  };
}

class AnsibleFleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ansible-playbook"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
  }
};

json parse_file(const std::string& path) { return json::parse(read_whole(path)); }

const json* host_entry(const json& report, const std::string& name) {
  for (const auto& h : report["hosts"])
    if (h["name"] == name) return &h;
  return nullptr;
}

std::string status_of(const json& host, const std::string& check) {
  for (const auto& r : host["results"])
    if (r["check_id"] == check) return r["status"];
  return "absent";
}

TEST_F(AnsibleFleetTest, EveryNodeAuditedOrRecordedWithItsReason) {
  Fleet fleet(full_fleet());
  ProgramRun play = fleet.playbook({"-e", "corvane_fail_on=never"});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  EXPECT_THAT(dir_entries(run), ElementsAre("garbled.error.json", "node1.json", "node2.json", "node3.json",
                                        "node4.json", "node5.error.json", "node6.json", "node7.json", "node8.json",
                                        "node9.error.json", "noisy.json", "typo.error.json"));

  // The records of the nodes without a document.
  json node9 = parse_file(run + "/node9.error.json");
  EXPECT_EQ(node9["host"], "node9");
  EXPECT_EQ(node9["stage"], "unreachable");
  EXPECT_THAT(node9["error"].get<std::string>(), HasSubstr("127.0.0.9"));
  EXPECT_EQ(parse_file(run + "/node5.error.json"),
            json({{"host", "node5"}, {"stage", "timeout"},
                  {"error", "the audit did not finish within 8 s and was stopped"}}));
  json typo = parse_file(run + "/typo.error.json");
  EXPECT_EQ(typo["stage"], "failed");
  EXPECT_THAT(typo["error"].get<std::string>(),
              StartsWith("corvane-audit exited with status 2: error: invalid value 'cehp'"));
  EXPECT_EQ(parse_file(run + "/garbled.error.json"),
            json({{"host", "garbled"}, {"stage", "failed"}, {"error", "standard output is not a JSON audit document"}}));
  // What an audit writes to standard error reaches the play's output, named
  // by its node; its document is stored all the same.
  EXPECT_THAT(play.out, HasSubstr("corvane-audit on noisy wrote to standard error:\n    a warning from the node\n"));
  EXPECT_THAT(read_whole(run + "/noisy.json"), HasSubstr("\"origin_host\": \"noisy\""));

  // Every node ran the audit in a private directory below its temporary
  // directory, and nothing is left there, not even the hung audit.
  for (const std::string name : {"node1", "node2", "node3", "node4", "node5", "node6", "node7", "node8"}) {
    SCOPED_TRACE(name);
    auto dirs = lines_of(fleet.tool_dirs(name));
    ASSERT_FALSE(dirs.empty());
    for (const auto& dir : dirs) {
      EXPECT_THAT(dir, StartsWith(fleet.node_tmp(name) + "/corvane-audit."));
      EXPECT_FALSE(exists(dir));
    }
    EXPECT_THAT(dir_entries(fleet.node_tmp(name)), ElementsAre());
  }
  EXPECT_THAT(processes_working_in(fleet.node_tmp_root()), ElementsAre());

  // Each document is what the audit prints on that node, byte for byte but
  // for the times (the stored copy has no final line feed, as the audit's
  // own report file).
  std::map<std::string, std::vector<std::string>> audits = {
      {"node1", {"ceph"}}, {"node2", {"ceph"}}, {"node3", {"ceph"}},   {"node4", {"ceph"}},
      {"node6", {"samba"}}, {"node7", {"proxmox-ceph"}}, {"node8", {"--check", "swap-off"}}};
  for (const auto& [name, what] : audits) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-f", "json", "-o", "/dev/null"};
    args.insert(args.end(), what.begin(), what.end());
    ProgramRun direct = fleet.direct_audit(name, args);
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(without_times(read_whole(run + "/" + name + ".json") + "\n"), without_times(direct.out));
    EXPECT_THAT(direct.out, HasSubstr("\"origin_host\": \"" + name + "\""));
  }

  // The fleet report over the run: in the play's output, and as JSON here.
  EXPECT_THAT(play.out, HasSubstr("not audited (unreachable)"));
  EXPECT_THAT(play.out, HasSubstr("not audited (timeout): the audit did not finish within 8 s"));
  EXPECT_THAT(play.out, HasSubstr("FLEET SUMMARY"));
  ProgramRun report = run_program({CORVANE_REPORT_BIN, "-f", "json", run}, kToolEnv, "/", 60);
  ASSERT_EQ(report.status, 0) << report.err;
  json fleet_view = json::parse(report.out);
  struct Planted {
    const char* host;
    const char* check;
    const char* status;
  };
  for (const auto& p : std::vector<Planted>{{"node1", "hba-firmware", "PASS"},
                                            {"node2", "hba-firmware", "FAIL"},
                                            {"node1", "disk-io-scheduler", "PASS"},
                                            {"node3", "disk-io-scheduler", "WARN"},
                                            {"node1", "ceph-tuned-adm", "PASS"},
                                            {"node4", "ceph-tuned-adm", "WARN"},
                                            {"node6", "samba-version", "PASS"},
                                            {"node6", "hba-firmware", "absent"},
                                            {"node7", "ceph-tuned-adm", "absent"},
                                            {"node7", "swap-off", "PASS"},
                                            {"node8", "swap-off", "WARN"},
                                            {"node8", "hba-firmware", "absent"}}) {
    SCOPED_TRACE(std::string(p.host) + " " + p.check);
    const json* host = host_entry(fleet_view, p.host);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(status_of(*host, p.check), p.status);
  }
  for (const auto& [name, stage] : std::map<std::string, std::string>{
           {"node5", "timeout"}, {"node9", "unreachable"}, {"typo", "failed"}, {"garbled", "failed"}}) {
    SCOPED_TRACE(name);
    const json* host = host_entry(fleet_view, name);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ((*host)["not_audited"]["stage"], stage);
  }
}

TEST_F(AnsibleFleetTest, PlayStatusFollowsFailOnAndCheckModeTouchesNothing) {
  // node3 has a WARN and nothing worse, node6 passes everything.
  std::vector<NodePlan> plans;
  for (auto& plan : full_fleet())
    if (plan.name == "node3" || plan.name == "node6") plans.push_back(plan);
  Fleet fleet(plans);
  std::string junit = fleet.root() + "/work/fleet.xml";
  std::string prom = fleet.root() + "/work/fleet.prom";

  ProgramRun pass = fleet.playbook({"-e", "corvane_fail_on=fail", "-e", "corvane_junit=" + junit, "-e",
                                    "corvane_prometheus=" + prom});
  EXPECT_EQ(pass.status, 0) << pass.out << pass.err;
  EXPECT_THAT(read_whole(junit), HasSubstr("node3"));
  EXPECT_THAT(read_whole(prom), HasSubstr("node6"));

  ProgramRun gated = fleet.playbook({"-e", "corvane_fail_on=warn"});
  EXPECT_EQ(gated.status, 2) << gated.out << gated.err;
  EXPECT_THAT(gated.out, HasSubstr("the fleet fails corvane_fail_on=warn"));
  EXPECT_EQ(fleet.runs().size(), 2u);

  // --check: nothing is copied or run on the nodes, nothing written here.
  std::string dirs_before = fleet.tool_dirs("node3") + fleet.tool_dirs("node6");
  ProgramRun dry = fleet.playbook({"--check", "-e", "corvane_fail_on=warn"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("check mode: nothing is copied"));
  EXPECT_THAT(dry.out, HasSubstr("changed=0"));
  EXPECT_EQ(fleet.tool_dirs("node3") + fleet.tool_dirs("node6"), dirs_before);
  EXPECT_EQ(fleet.runs().size(), 2u);
  for (const std::string name : {"node3", "node6"}) EXPECT_THAT(dir_entries(fleet.node_tmp(name)), ElementsAre());
}

}  // namespace
}  // namespace corvane::testing
