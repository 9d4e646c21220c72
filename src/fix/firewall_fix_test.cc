/*
 * Tests the firewall fix against fake firewall-cmd and ufw programs. Both programs share one port
 * state with the effects that apply a plan's commands. Hosts with a running front end must plan
 * the exact add commands and pass the check after the plan is applied. Hosts without one must get
 * the operator text, and must run only query commands while planning.
 */
#include "fix/firewall_fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"
#include "text.h"

namespace corvane {
namespace {

const char kDebian[] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n";
const char kRocky[] = "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n";

// A firewall front end that keeps its runtime and permanent ports, as the fix's commands change them.
struct Firewall {
  struct State {
    std::set<std::string> runtime;
    std::set<std::string> permanent;
    bool running = true;
  };
  // The state is held by shared_ptr so the fake programs and effects keep it alive after the
  // Firewall is gone, as in the setup lambdas that create a local Firewall.
  std::shared_ptr<State> state = std::make_shared<State>();

  void install_firewalld(FakePlatform& f) const {
    auto s = state;
    f.add_program("firewall-cmd", [s](const std::vector<std::string>& argv) {
      // A stopped firewalld prints nothing on stdout and exits 252, which the front-end probe
      // treats as not running.
      if (argv.size() == 2 && argv[1] == "--state")
        return s->running ? prints("running\n") : prints("", 252, "not running\n");
      // The check reads only the runtime ports, joined by spaces.
      if (argv.size() == 2 && argv[1] == "--list-ports") return prints(join(s->runtime, " ") + "\n");
      return prints("", 2, "unexpected arguments\n");
    });
  }
  void install_ufw(FakePlatform& f) const {
    auto s = state;
    // The arguments are ignored. Any ufw call prints the status listing built from the runtime
    // ports.
    f.add_program("ufw", [s](const std::vector<std::string>&) {
      if (!s->running) return prints("Status: inactive\n");
      std::string out =
          "Status: active\n\nTo                         Action      From\n--                         ------      ----\n";
      for (const auto& p : s->runtime) out += p + "                     ALLOW       Anywhere\n";
      return prints(out);
    });
  }
  // Only adding is ever expected: a remove, reload or disable fails the test.
  FakeHostEffects effects() const {
    auto s = state;
    // substr(11) strips the 11-character "--add-port=" prefix, leaving for example "3300/tcp".
    return {{}, [s](FakePlatform&, const RunCommand& r) {
              const auto& a = r.argv;
              if (a.size() == 3 && a[0] == "firewall-cmd" && a[1] == "--permanent" && a[2].starts_with("--add-port="))
                s->permanent.insert(a[2].substr(11));
              else if (a.size() == 2 && a[0] == "firewall-cmd" && a[1].starts_with("--add-port="))
                s->runtime.insert(a[1].substr(11));
              else if (a.size() == 3 && a[0] == "ufw" && a[1] == "allow")
                s->runtime.insert(a[2]);
              else
                ADD_FAILURE() << "unexpected command " << join(a, " ");
            }};
  }
};

std::vector<Change> firewalld_opens(const std::vector<std::string>& ports) {
  std::vector<Change> changes;
  for (const auto& p : ports) {
    changes.push_back({"allow the port permanently", "firewalld", "closed", p,
                       RunCommand{{"firewall-cmd", "--permanent", "--add-port=" + p},
                                  {"firewall-cmd", "--permanent", "--remove-port=" + p}}});
    changes.push_back({"allow the port now", "firewalld", "closed", p,
                       RunCommand{{"firewall-cmd", "--add-port=" + p}, {"firewall-cmd", "--remove-port=" + p}}});
  }
  return changes;
}

std::vector<Change> ufw_opens(const std::vector<std::string>& ports) {
  std::vector<Change> changes;
  for (const auto& p : ports)
    changes.push_back(
        {"allow the port", "ufw", "closed", p, RunCommand{{"ufw", "allow", p}, {"ufw", "delete", "allow", p}}});
  return changes;
}

TEST(FirewallFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    const char* os_release;
    const char* required;
    std::set<std::string> open;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"firewalld, all open", kRocky, "22,3300", {"22/tcp", "3300/tcp"}, {}},
      {"firewalld, two missing", kRocky, "22,3300,6789", {"22/tcp"}, firewalld_opens({"3300/tcp", "6789/tcp"})},
      // A port required twice is opened once, in the order first required.
      {"ufw, repeated port", kDebian, "6800, 22, 6800", {"22/tcp"}, ufw_opens({"6800/tcp"})},
      {"ufw, all missing", kDebian, "3300,22", {}, ufw_opens({"3300/tcp", "22/tcp"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    Firewall fw;
    // Runtime and permanent ports start equal, so the check after the rerun can compare them.
    fw.state->runtime = c.open;
    fw.state->permanent = c.open;
    f.add_file("/etc/os-release", c.os_release);
    f.set_env("REQUIRED_FIREWALL_PORTS", c.required);
    // Both front ends are installed, and os-release decides which one the check and the fix use.
    fw.install_firewalld(f);
    fw.install_ufw(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_firewall();
    EXPECT_EQ(plan.check_id, "firewall-ports");
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::WARN);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    // Applying uses the Firewall's effects, so every add command updates the shared state that the
    // rerun check reads.
    apply_on_fake(f, plan, fw.effects());
    EXPECT_EQ(judge_firewall(probe_firewall()).status, Status::PASS);
    // firewalld keeps after a reload what it has now.
    if (std::string(c.os_release) == kRocky) {
      // After the fix, every port open at run time is also permanent.
      EXPECT_EQ(fw.state->permanent, fw.state->runtime);
    }
  }
}

TEST(FirewallFixTest, WithoutAFrontEndLeftToTheOperator) {
  // The check's suggestion for ports 22 and 3300. Every case below expects the same tip, whatever
  // the family.
  const std::string tip = "Open the missing ports via `firewall-cmd --add-port=22,3300/tcp --permanent && "
                          "firewall-cmd --reload`";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string manual;
  };
  const std::vector<Case> cases = {
      {"firewalld not running",
       [](FakePlatform& f) {
         Firewall fw;
         fw.state->running = false;
         fw.install_firewalld(f);
         f.add_file("/etc/os-release", kRocky);
       },
       "firewalld is not running (the fix never starts a firewall): open 22, 3300 by hand. " + tip},
      {"no firewall-cmd", [](FakePlatform& f) { f.add_file("/etc/os-release", kRocky); },
       "firewall-cmd cannot be run: open 22, 3300 by hand. " + tip},
      {"ufw inactive",
       [](FakePlatform& f) {
         Firewall fw;
         fw.state->running = false;
         fw.install_ufw(f);
         f.add_file("/etc/os-release", kDebian);
       },
       "ufw is not active or not installed (the fix never enables a firewall): open 22, 3300 by hand. " + tip},
      {"no ufw", [](FakePlatform& f) { f.add_file("/etc/os-release", kDebian); },
       "ufw is not active or not installed (the fix never enables a firewall): open 22, 3300 by hand. " + tip},
      {"unknown family",
       [](FakePlatform& f) { f.add_program("iptables", prints("Chain INPUT (policy DROP)\n")); },
       "the firewall is bare iptables or an unknown front end: open 22, 3300 by hand. " + tip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    // The required ports come from this variable, read by the check's probe.
    f.set_env("REQUIRED_FIREWALL_PORTS", "22,3300");
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_firewall();
    EXPECT_EQ(plan.status, Status::WARN);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.manual, c.manual);
    EXPECT_FALSE(plan.refused);
    // Planning only asks: nothing but the listing and the state query ran.
    const std::vector<std::vector<std::string>> queries = {
        {"firewall-cmd", "--list-ports"}, {"firewall-cmd", "--state"}, {"ufw", "status"}, {"iptables", "-L", "-n"}};
    // Every command the fake recorded must be one of the queries, so a failed plan changed nothing
    // on the host.
    for (const auto& argv : f.commands_run)
      EXPECT_NE(std::find(queries.begin(), queries.end(), argv), queries.end()) << join(argv, " ");
  }
}

}  // namespace
}  // namespace corvane
