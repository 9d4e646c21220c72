// Fleet runs while the network misbehaves: nodes in network namespaces of
// their own, linked to the controller's by a veth pair, cut off by nftables
// after their connection is up (during the upload and during the audit),
// slowed by a vde switch and wirefilter, or losing packets; servers that
// accept and never greet, and one stopped after its session began. Each
// node ends as a document or an error record with one of the reasons the
// report knows, within its bound, and leaves nothing behind: no client,
// guard or Ansible process, no file in the controller's temporary
// directory, no directory on the node. Every namespace, link and helper
// lives in the test's own network namespace (only loopback up outside it).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <regex>
#include <set>

#include "ansible_fleet.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

// The controller's wait beyond the node's time-out (it holds the SSH
// connect time-out, 10 s, and the upload), and the bound on a node's task
// beyond its time-out that the README gives: that wait, 10 s for the
// clean-up of a node that did not finish, a few seconds' slack.
constexpr int kControllerGrace = 30;
constexpr int kTaskBound = 45;
// What the play needs beyond its nodes: its first and last plays, the report.
constexpr int kPlayMargin = 30;

/// The longest a play may take whose slowest node has this time-out.
std::chrono::seconds play_bound(int node_timeout) {
  return std::chrono::seconds(node_timeout + kTaskBound + kPlayMargin);
}

/// The reasons a node error record may give: the report takes no other.
const std::set<std::string> kReasons = {"unreachable", "timeout", "failed"};

std::string ns_of(pid_t pid) {
  char buf[128];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

/// A node's network namespace, linked to the controller's by a veth pair:
/// the controller is 10.78.N.1 on cN, the node 10.78.N.2 on its eth0.
/// The namespace, its links and what was started for it go on destruction.
class NodeNet {
 public:
  explicit NodeNet(int n) : n_(n) {
    holder_ = start_background({"/usr/bin/unshare", "--net", "/bin/sleep", "infinity"}, kToolEnv);
    try {
      std::string own = ns_of(::getpid());
      for (int i = 0; i < 200 && (ns_of(holder_).empty() || ns_of(holder_) == own); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ns_of(holder_) == own) throw std::runtime_error("no network namespace for node " + std::to_string(n));
      must_run({"/bin/ip", "link", "add", link(), "type", "veth", "peer", "name", "eth0", "netns", std::to_string(holder_)});
      must_run({"/bin/ip", "addr", "add", controller_address() + "/24", "dev", link()});
      must_run({"/bin/ip", "link", "set", link(), "up"});
      inside({"/bin/ip", "link", "set", "lo", "up"});
      inside({"/bin/ip", "addr", "add", address() + "/24", "dev", "eth0"});
      inside({"/bin/ip", "link", "set", "eth0", "up"});
    } catch (...) {
      end();
      throw;
    }
  }

  ~NodeNet() { end(); }
  NodeNet(const NodeNet&) = delete;
  NodeNet& operator=(const NodeNet&) = delete;

  std::string address() const { return "10.78." + std::to_string(n_) + ".2"; }
  std::string controller_address() const { return "10.78." + std::to_string(n_) + ".1"; }
  /// The prefix that runs a command in the node's network namespace.
  std::vector<std::string> enter() const { return {"/usr/bin/nsenter", "-t", std::to_string(holder_), "-n", "--"}; }
  void inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = enter();
    command.insert(command.end(), argv.begin(), argv.end());
    must_run(command);
  }

  /// Everything into and out of the node dropped from now on, counted.
  void cut() const { nft("counter drop"); }
  /// One packet in `one_in` dropped at random, both ways, counted.
  void lose(int one_in) const { nft("numgen random mod " + std::to_string(one_in) + " == 0 counter drop"); }
  /// What the controller sends the node limited to this rate (tc's "16mbit").
  void limit(const std::string& rate) const {
    must_run({"/usr/sbin/tc", "qdisc", "add", "dev", link(), "root", "tbf", "rate", rate, "burst", "32kb", "latency",
              "2s"});
  }
  /// Packets dropped by the rules so far.
  long dropped() const {
    ProgramRun listed = run_program(with_enter({"/usr/sbin/nft", "list", "ruleset"}), kToolEnv, "/", 30);
    long sum = 0;
    static const std::regex packets("packets ([0-9]+)");
    for (auto it = std::sregex_iterator(listed.out.begin(), listed.out.end(), packets); it != std::sregex_iterator(); ++it)
      sum += std::stol((*it)[1]);
    return sum;
  }

  /// Each direction of the link delayed by ms ± jitter: the node's side of
  /// the pair on a bridge with tap aN, tap bN with the controller's address,
  /// a vde switch on each tap and wirefilter between the switches.
  void delay(int ms, int jitter) {
    std::string n = std::to_string(n_), bridge = "f" + n, a = "a" + n, b = "b" + n;
    char tmpl[] = "/tmp/corvane-vde.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    vde_dir_ = tmpl;
    must_run({"/bin/ip", "addr", "flush", "dev", link()});
    must_run({"/bin/ip", "link", "add", bridge, "type", "bridge"});
    must_run({"/bin/ip", "link", "set", link(), "master", bridge});
    must_run({"/bin/ip", "tuntap", "add", "dev", a, "mode", "tap"});
    must_run({"/bin/ip", "tuntap", "add", "dev", b, "mode", "tap"});
    must_run({"/bin/ip", "link", "set", a, "master", bridge});
    must_run({"/bin/ip", "addr", "add", controller_address() + "/24", "dev", b});
    for (const auto& up : {bridge, a, b}) must_run({"/bin/ip", "link", "set", up, "up"});
    // A switch on each tap, wirefilter between the two; each a daemon that
    // writes its id once it has detached.
    for (const auto& [tap, sock] : {std::pair{a, vde_dir_ + "/near"}, std::pair{b, vde_dir_ + "/far"}})
      daemon({"vde_switch", "--daemon", "--hub", "--tap", tap, "--sock", sock, "--pidfile", sock + ".pid"}, sock);
    daemon({"wirefilter", "--daemon", "--pidfile", vde_dir_ + "/filter.pid", "-v", vde_dir_ + "/near:" + vde_dir_ + "/far",
            "-d", std::to_string(ms) + "+" + std::to_string(jitter)},
           vde_dir_ + "/filter");
  }

 private:
  void end() {
    // The switches and the filter, daemons each in a session of its own:
    // found by the directory their command lines name, so that those of a
    // half-made link go too.
    if (!vde_dir_.empty()) {
      for (const auto& pid : dir_entries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_whole("/proc/" + pid + "/cmdline").find(vde_dir_) == std::string::npos) continue;
        pid_t group = ::getpgid(std::stoi(pid));
        if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
      }
    }
    for (const auto& name : {"f" + std::to_string(n_), "a" + std::to_string(n_), "b" + std::to_string(n_), link()})
      run_program({"/bin/ip", "link", "del", name}, kToolEnv, "/", 10);
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    if (!vde_dir_.empty()) remove_tree(vde_dir_);
  }
  std::string link() const { return "c" + std::to_string(n_); }
  std::vector<std::string> with_enter(const std::vector<std::string>& argv) const {
    std::vector<std::string> command = enter();
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }
  /// Starts a daemon (its output in base.log) and waits for base.pid.
  static void daemon(const std::vector<std::string>& argv, const std::string& base) {
    std::vector<std::string> command = {"/bin/sh", "-c", "log=$1 && shift && exec \"$@\" </dev/null >\"$log\" 2>&1", "sh",
                                        base + ".log"};
    command.insert(command.end(), argv.begin(), argv.end());
    must_run(command);
    for (int i = 0; i < 100 && read_whole(base + ".pid").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (read_whole(base + ".pid").empty()) throw std::runtime_error(argv[0] + " did not start: " + read_whole(base + ".log"));
  }
  void nft(const std::string& rule) const {
    inside({"/usr/sbin/nft", "add", "table", "inet", "fault"});
    for (const char* hook : {"input", "output"}) {
      inside({"/usr/sbin/nft", "add chain inet fault " + std::string(hook) + " { type filter hook " + hook +
                                   " priority 0; policy accept; }"});
      inside({"/usr/sbin/nft", "add rule inet fault " + std::string(hook) + " " + rule});
    }
  }

  int n_;
  pid_t holder_ = -1;
  std::string vde_dir_;
};

/// Seconds a TCP connection to address:port takes to be set up (its round trip).
double connect_seconds(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  auto start = std::chrono::steady_clock::now();
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return rc == 0 ? took : -1;
}

/// A listener that takes connections (the kernel completes them into its
/// backlog) and never reads or writes: no SSH banner ever comes.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on " + address);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// The processes below pid (children, theirs, ...).
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : dir_entries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_whole("/proc/" + entry + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid) children[ppid].push_back(std::stoi(entry));
  }
  std::vector<pid_t> found, todo = {root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      found.push_back(c);
      todo.push_back(c);
    }
  }
  return found;
}

/// Ansible processes of this fleet still running (their command lines name its files).
std::vector<std::string> ansible_of(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& pid : dir_entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_whole("/proc/" + pid + "/cmdline");
    if (cmdline.find(root) == std::string::npos || cmdline.find("ansible") == std::string::npos) continue;
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    found.push_back(pid + ": " + cmdline);
  }
  return found;
}

/// The files in a node's temporary directory, waited for up to `seconds`
/// to go (a node cut off removes its directory on its own, once its
/// upload or its audit has given up).
std::vector<std::string> left_on_node(const Fleet& fleet, const std::string& name, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!dir_entries(fleet.node_tmp(name)).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return dir_entries(fleet.node_tmp(name));
}

/// The run's error records with a reason outside the report's set.
std::vector<std::string> records_outside_the_set(const std::string& run) {
  std::vector<std::string> found;
  for (const auto& file : dir_entries(run)) {
    if (file.size() < 11 || file.substr(file.size() - 11) != ".error.json") continue;
    json record = parse_file(run + "/" + file);
    if (!record["stage"].is_string() || kReasons.count(record["stage"].get<std::string>()) == 0)
      found.push_back(file + ": " + record.dump());
  }
  return found;
}

/// Checks that the run left nothing behind on the controller, and that the
/// nodes' temporary directories are empty within `node_seconds`.
void expect_nothing_left(const Fleet& fleet, const std::vector<std::string>& nodes, int node_seconds) {
  EXPECT_THAT(clients_of(fleet.root()), ElementsAre());
  EXPECT_THAT(ansible_of(fleet.root()), ElementsAre());
  EXPECT_THAT(dir_entries(fleet.root() + "/home/.ansible/tmp"), ElementsAre());
  for (const auto& run : fleet.runs())
    for (const auto& file : dir_entries(fleet.run_path(run)))
      EXPECT_THAT(file, ::testing::Not(::testing::StartsWith(".corvane-check."))) << run;
  for (const auto& name : nodes) EXPECT_THAT(left_on_node(fleet, name, node_seconds), ElementsAre()) << name;
}

/// Runs `act` once, on another thread, as soon as `ready` holds (polled),
/// for at most `seconds`; fired() says whether it ran.
class Trigger {
 public:
  Trigger(std::function<bool()> ready, std::function<void()> act, int seconds)
      : thread_([this, ready = std::move(ready), act = std::move(act), seconds] {
          auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
          while (!stop_ && std::chrono::steady_clock::now() < end) {
            if (ready()) {
              act();
              fired_ = true;
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Trigger() {
    stop_ = true;
    thread_.join();
  }
  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

/// True once the node's upload has begun: its directory holds part of the executable.
bool uploading(const Fleet& fleet, const std::string& name) {
  for (const auto& dir : dir_entries(fleet.node_tmp(name))) {
    struct stat st {};
    if (::stat((fleet.node_tmp(name) + "/" + dir + "/corvane-audit").c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

class AnsibleFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ansible-playbook", "/usr/bin/nsenter",
                             "/usr/sbin/nft", "/usr/sbin/tc", "/usr/bin/vde_switch", "/usr/bin/wirefilter"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/bootstrap test)";
    // The links are made in this process's network namespace: it must be
    // one of the test's own, with only loopback in it.
    ProgramRun links = run_program({"/bin/ip", "-o", "link", "show"}, kToolEnv, "/", 10);
    for (const auto& line : lines_of(links.out))
      if (line.find(": lo:") == std::string::npos)
        GTEST_SKIP() << "not in a network namespace with only loopback (unshare --net): " << line;
  }
};

// The slow cases, run from the faults stage of scripts/test.
using AnsibleFaultsSlowTest = AnsibleFaultsTest;

struct Ending {
  std::string name, stage, error;
};

/// Checks each node's record: its reason and its text.
void expect_records(const std::string& run, const std::vector<Ending>& endings) {
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(exists(run + "/" + e.name + ".error.json")) << "no record; files: " << ::testing::PrintToString(dir_entries(run));
    json record = parse_file(run + "/" + e.name + ".error.json");
    EXPECT_EQ(record["host"], e.name);
    EXPECT_EQ(record["stage"], e.stage);
    EXPECT_THAT(record["error"].get<std::string>(), HasSubstr(e.error));
  }
}

auto healthy = [](FixtureHost& h, const std::string& log) { healthy_node(h, log); };

TEST_F(AnsibleFaultsTest, ServersThatNeverGreetOrRefuseAreUnreachableWithinTheConnectTimeOut) {
  // "mute" takes the connection and never sends its banner; nothing listens
  // on "refused"'s port in its namespace; "clean" is a healthy node in a
  // namespace of its own, so that the others' ends are their faults'.
  NodeNet clean_net(1), refused_net(2);
  SilentListener mute("127.0.0.41");
  Fleet fleet({
      {"clean", clean_net.address(), "ceph", "", healthy, "", false, "", 2222, clean_net.enter()},
      {"refused", refused_net.address(), "ceph", "", nullptr, "", false, "", 2222},
      {"mute", "127.0.0.41", "ceph", "", nullptr, "", false, "", mute.port()},
  });
  auto start = std::chrono::steady_clock::now();
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  EXPECT_TRUE(exists(run + "/clean.json")) << play.out;
  expect_records(run, {{"refused", "unreachable", "Connection refused"},
                       {"mute", "unreachable", "banner exchange"}});
  EXPECT_THAT(records_outside_the_set(run), ElementsAre());
  // The connect time-out (10 s) bounds the silent server; the audit's
  // time-out is not waited for.
  EXPECT_LT(took, std::chrono::seconds(10 + kPlayMargin));
  std::cerr << "[ bound    ] never greets or refused: the play took " << std::chrono::duration<double>(took).count()
            << " s of at most " << 10 + kPlayMargin << " s\n";
  expect_nothing_left(fleet, {"clean", "refused", "mute"}, 0);
}

TEST_F(AnsibleFaultsSlowTest, NodesCutOffOrStoppedMidRunEndAsTimeOutsWithinTheBound) {
  // "upload-cut": the controller's link to it limited to 16 Mbit/s, cut
  // once part of the executable has arrived. "audit-cut": its controller
  // tool notes that it runs, then sleeps; the node is cut off meanwhile.
  // "stopped": its sshd processes get SIGSTOP once the audit runs (TCP
  // still answers, SSH does not). Each has an audit time-out of 8 s.
  const int timeout = 8;
  NodeNet upload_net(3), audit_net(4);
  upload_net.limit("16mbit");
  auto slow_tool = [](FixtureHost& h, const std::string& log) {
    healthy_node(h, log);
    h.file("/opt/corvane/tools/storcli64", "#!/bin/sh\n" + noting(log, "sleep 3\n"), 0755);
  };
  const std::string vars = "corvane_audit_timeout: " + std::to_string(timeout);
  Fleet fleet({
      {"upload-cut", upload_net.address(), "ceph", vars, healthy, "", false, "", 2222, upload_net.enter()},
      {"audit-cut", audit_net.address(), "ceph", vars, slow_tool, "", false, "", 2222, audit_net.enter()},
      {"stopped", "127.0.0.42", "ceph", vars, slow_tool},
  });
  auto running = [&](const std::string& name) { return [&fleet, name] { return !fleet.tool_dirs(name).empty(); }; };
  const int watch = play_bound(timeout).count();
  auto start = std::chrono::steady_clock::now();
  ProgramRun play;
  {
    Trigger upload([&] { return uploading(fleet, "upload-cut"); }, [&] { upload_net.cut(); }, watch);
    Trigger audit(running("audit-cut"), [&] { audit_net.cut(); }, watch);
    Trigger stop(running("stopped"),
                 [&] {
                   for (pid_t p : descendants(fleet.server_pid("stopped")))
                     if (read_whole("/proc/" + std::to_string(p) + "/comm") == "sshd\n") ::kill(p, SIGSTOP);
                 },
                 watch);
    play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
    // Each fault struck while its node's run was under way.
    EXPECT_TRUE(upload.fired());
    EXPECT_TRUE(audit.fired());
    EXPECT_TRUE(stop.fired());
  }
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  const std::string late = "the node did not answer within " + std::to_string(timeout + kControllerGrace) + " s";
  expect_records(run, {{"upload-cut", "timeout", late}, {"audit-cut", "timeout", late}, {"stopped", "timeout", late}});
  EXPECT_THAT(records_outside_the_set(run), ElementsAre());
  EXPECT_GT(upload_net.dropped(), 0);
  EXPECT_GT(audit_net.dropped(), 0);
  EXPECT_LT(took, play_bound(timeout)) << "the play took " << std::chrono::duration<double>(took).count() << " s";
  std::cerr << "[ bound    ] cut off or stopped mid-run: the play took "
            << std::chrono::duration<double>(took).count() << " s of at most " << play_bound(timeout).count() << " s\n";
  // The nodes remove their directories on their own: the audit's ends with
  // its time-out, the upload's within the controller's wait.
  expect_nothing_left(fleet, {"upload-cut", "audit-cut", "stopped"}, timeout + kControllerGrace + 5);
}

TEST_F(AnsibleFaultsSlowTest, SlowAndLossyLinksCompleteOrEndWithAReasonWithinTheBound) {
  // Ten nodes, each in a namespace of its own: two behind 200 ms ± 50 ms
  // each way, two losing one packet in ten both ways, six on clean links.
  std::vector<std::unique_ptr<NodeNet>> nets;
  std::vector<NodePlan> plans;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {
    nets.push_back(std::make_unique<NodeNet>(10 + i));
    std::string name = (i < 2 ? "slow" : i < 4 ? "lossy" : "clean") + std::to_string(i);
    names.push_back(name);
    plans.push_back({name, nets.back()->address(), "ceph", "", healthy, "", false, "", 2222, nets.back()->enter()});
  }
  for (int i = 0; i < 2; ++i) nets[i]->delay(200, 50);
  for (int i = 2; i < 4; ++i) nets[i]->lose(10);
  Fleet fleet(plans);
  // The delay is there: a TCP handshake takes a round trip of at least 300 ms.
  for (int i = 0; i < 2; ++i) EXPECT_GT(connect_seconds(nets[i]->address(), 2222), 0.3) << names[i];
  auto start = std::chrono::steady_clock::now();
  ProgramRun play = fleet.playbook({"-e", "corvane_audit_fail_on=never"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  ASSERT_EQ(fleet.runs().size(), 1u);
  std::string run = fleet.run_path(fleet.runs().front());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    bool audited = exists(run + "/" + names[i] + ".json");
    bool recorded = exists(run + "/" + names[i] + ".error.json");
    if (i < 2 || i >= 4) {
      EXPECT_TRUE(audited) << read_whole(run + "/" + names[i] + ".error.json");
    } else {
      EXPECT_NE(audited, recorded);
      if (recorded) std::cerr << "[ lossy    ] " << read_whole(run + "/" + names[i] + ".error.json") << "\n";
    }
  }
  EXPECT_THAT(records_outside_the_set(run), ElementsAre());
  for (int i = 2; i < 4; ++i) EXPECT_GT(nets[i]->dropped(), 0) << names[i];
  // The default time-out, 300 s: nothing here may come near it.
  EXPECT_LT(took, play_bound(300)) << "the play took " << std::chrono::duration<double>(took).count() << " s";
  std::cerr << "[ bound    ] slow and lossy links: the play took " << std::chrono::duration<double>(took).count()
            << " s of at most " << play_bound(300).count() << " s\n";
  expect_nothing_left(fleet, names, kControllerGrace);
}

}  // namespace
}  // namespace corvane::testing
