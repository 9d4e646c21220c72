/*
 * Tests fix_ntp against a fake host whose timedatectl is played by Clock. Clock's on flag is
 * shared by the fake program and by the effect that carries out a planned command. Running set-ntp
 * true therefore flips what the check's next probe sees. The first test checks that every planned
 * change, once applied, makes the check pass. The second checks each case that is left to the
 * operator, and its exact note.
 */
#include "fix/ntp_fix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"

namespace corvane {
namespace {

// timedatectl on a host whose network time is on or off; switched on, the clock synchronises.
struct Clock {
  // The flag is shared so that copies captured by install and effects see one state; tests set it
  // before install.
  std::shared_ptr<bool> on = std::make_shared<bool>(false);
  std::optional<std::string> ntp_value = std::nullopt;  // set: what `show -p NTP --value` prints instead
  // The program answers only the check's query and the fix's query; any other arguments exit with
  // status 1 and an error.
  void install(FakePlatform& f) const {
    auto state = on;
    auto value = ntp_value;
    f.add_program("timedatectl", [state, value](const std::vector<std::string>& argv) {
      if (argv == std::vector<std::string>{"timedatectl", "show", "-p", "NTPSynchronized"})
        return prints(*state ? "NTPSynchronized=yes\n" : "NTPSynchronized=no\n");
      // ntp_value replaces only this answer, so NTP can say yes while NTPSynchronized still says
      // no.
      if (argv == std::vector<std::string>{"timedatectl", "show", "-p", "NTP", "--value"})
        return value ? prints(*value) : prints(*state ? "yes\n" : "no\n");
      return prints("", 1, "unexpected arguments");
    });
  }
  // Applying a plan may run only set-ntp true, and running it marks the clock synchronised.
  FakeHostEffects effects() const {
    auto state = on;
    return {{}, [state](FakePlatform&, const RunCommand& r) {
              ASSERT_EQ(r.argv, (std::vector<std::string>{"timedatectl", "set-ntp", "true"}));
              *state = true;
            }};
  }
};

// services is the already-joined unit list, e.g. "chronyd.service, ntpsec.service".
Change set_ntp(const std::string& services) {
  return {"switch network time on (synchronising may take some minutes)", "timedatectl", "off",
          "on (" + services + " installed)",
          RunCommand{{"timedatectl", "set-ntp", "true"}, {"timedatectl", "set-ntp", "false"}}};
}

// Each case is probed, planned and applied; the clock must be synchronised afterwards, whether or
// not anything was planned.
TEST(NtpFixTest, PlansWhatMakesTheCheckPass) {
  struct Case {
    const char* name;
    bool on;
    std::vector<std::string> units;  // installed, as paths
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"synchronised", true, {"/lib/systemd/system/systemd-timesyncd.service"}, {}},
      {"timesyncd off", false, {"/lib/systemd/system/systemd-timesyncd.service"},
       {set_ntp("systemd-timesyncd.service")}},
      // Every unit directory is searched; a unit in two of them is named once.
      {"chrony on a RHEL layout", false,
       {"/usr/lib/systemd/system/chronyd.service", "/etc/systemd/system/chronyd.service",
        "/etc/systemd/system/ntpsec.service"},
       {set_ntp("chronyd.service, ntpsec.service")}},
  };
  // Units are added as empty-looking regular files so that stat finds them regular.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    Clock clock;
    *clock.on = c.on;
    clock.install(f);
    for (const auto& unit : c.units) f.add_file(unit, "[Unit]\n");
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_ntp();
    EXPECT_EQ(plan.check_id, "ntp-sync");
    // An unsynchronised clock makes the check warn; the plan copies that status.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::WARN);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    apply_on_fake(f, plan, clock.effects());
    // The check is run again through its own probe, which now reads the flag set by the applied
    // effect.
    EXPECT_EQ(judge_ntp_sync(probe_timedatectl()).status, Status::PASS);
  }
}

// tip is the check's own suggestion, which most notes end with.
TEST(NtpFixTest, LeftToTheOperator) {
  const std::string tip = "Install and start `chrony` or `ntpd` to enable time sync";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string manual;
  };
  const std::vector<Case> cases = {
      {"no timedatectl", [](FakePlatform& f) { f.add_file("/lib/systemd/system/chrony.service", ""); },
       "timedatectl cannot be run here, so network time cannot be switched on by the fix. " + tip},
      {"no service installed", [](FakePlatform& f) { Clock().install(f); },
       "no time synchronisation service is installed (packages are never installed by the fix). " + tip},
      // A masked unit is a link to /dev/null, which is no service.
      {"masked service",
       [](FakePlatform& f) {
         // A /dev/null device and a link to it stand for a masked unit, which stat does not see as
         // a regular file.
         Clock().install(f);
         f.add_device("/dev/null");
         f.add_symlink("/etc/systemd/system/systemd-timesyncd.service", "/dev/null");
       },
       "no time synchronisation service is installed (packages are never installed by the fix). " + tip},
      // Already on but not synchronised: switching it on again would change nothing.
      {"on but not synchronised",
       [](FakePlatform& f) {
         // on stays false, so NTPSynchronized says no while the NTP value says yes.
         Clock c;
         c.ntp_value = "yes\n";
         c.install(f);
         f.add_file("/lib/systemd/system/ntp.service", "");
       },
       "network time is already switched on (ntp.service installed) but the clock is not synchronised: check the "
       "service and its time servers"},
      // Whether it is on cannot be told: switching it on could not be undone faithfully.
      {"state unknown",
       [](FakePlatform& f) {
         // An answer other than yes or no leaves the state unknown.
         Clock c;
         c.ntp_value = "maybe\n";
         c.install(f);
         f.add_file("/lib/systemd/system/openntpd.service", "");
       },
       "timedatectl does not say whether network time is on (it printed \"maybe\"), so switching it on could not "
       "be undone. " + tip},
      // Without systemd as init, timedatectl answers nothing but its error.
      {"no system manager",
       [](FakePlatform& f) {
         // Both queries fail here; the note keeps only the first stderr line.
         f.add_program("timedatectl", prints("", 1,
                                             "System has not been booted with systemd as init system (PID 1). "
                                             "Can't operate.\nFailed to connect to bus: Host is down\n"));
         f.add_file("/lib/systemd/system/systemd-timesyncd.service", "");
       },
       "timedatectl does not say whether network time is on (System has not been booted with systemd as init "
       "system (PID 1). Can't operate.), so switching it on could not be undone. " + tip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.setup(f);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_ntp();
    // Every case warns, with no change planned and no refusal.
    EXPECT_EQ(plan.status, Status::WARN);
    EXPECT_EQ(plan.changes, std::vector<Change>{});
    EXPECT_EQ(plan.manual, c.manual);
    EXPECT_FALSE(plan.refused);
  }
}

}  // namespace
}  // namespace corvane
