/*
 * Checks parse_fix_cli on whole argument lists: the expansion and order of checks, the rule that
 * groups leave out firewall-ports, --undo on its own, the refusals with exit status 2, and help
 * and version.
 */
#include "fix/fix_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit_definition.h"
#include "fix/fixers.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;
using Args = std::vector<std::string>;

TEST(FixCli, TakesChecksAndGroupsInTheOrderNamedEachOnce) {
  // The fields after checks default to what no option sets, so a case spells out only the options
  // it passes.
  struct Case {
    Args args;
    Args checks;
    bool apply = false;
    bool json = false;
    std::optional<std::string> record = std::nullopt;
  };
  // The samba case shows a group expanded where it is named and its repeated id skipped later;
  // '--record=-x.json' shows the joined form carrying a value that begins with a dash.
  const std::vector<Case> cases = {
      {{"ceph-tuned-adm"}, {"ceph-tuned-adm"}},
      {{"--apply", "--json", "swap-off", "ceph-tuned-adm"}, {"swap-off", "ceph-tuned-adm"}, true, true},
      {{"samba", "swap-off", "samba-version"}, {"samba-version", "ctdb-rados-helper", "swap-off"}},
      {{"udev_write_cache_check", "proxmox-ceph"},
       {"udev_write_cache_check", "write_cache_check", "cpu-tuning", "disk-io-scheduler", "swap-off", "hba-firmware",
        "samba-version"}},
      {{"firewall-ports"}, {"firewall-ports"}},
      {{"--apply", "--record", "/tmp/r.json", "swap-off"}, {"swap-off"}, true, false, "/tmp/r.json"},
      {{"--record=-x.json", "--apply", "swap-off"}, {"swap-off"}, true, false, "-x.json"},
  };
  for (const auto& c : cases) {
    FixParse p = parse_fix_cli(c.args);
    ASSERT_EQ(p.kind, FixParse::Kind::Run) << c.args.at(0) << ": " << p.text;
    EXPECT_EQ(p.cli.checks, c.checks) << c.args.at(0);
    EXPECT_EQ(p.cli.apply, c.apply) << c.args.at(0);
    EXPECT_EQ(p.cli.json, c.json) << c.args.at(0);
    EXPECT_EQ(p.cli.record, c.record) << c.args.at(0);
  }
}

TEST(FixCli, AGroupNeverBringsTheFirewall) {
  // For every known group the fix ids are its checks less firewall-ports, counted one by one, so
  // firewall-ports is fixed only when named; 'all' is not a fix group.
  for (const auto& g : CheckGroup::all()) {
    auto ids = group_fix_ids(g.name);
    ASSERT_TRUE(ids) << g.name;
    std::size_t named = 0;
    for (const auto& c : g.checks) named += c->id() != "firewall-ports";
    EXPECT_EQ(ids->size(), named) << g.name;
    for (const auto& id : *ids) EXPECT_NE(id, "firewall-ports") << g.name;
  }
  EXPECT_FALSE(group_may_include("firewall-ports"));
  EXPECT_TRUE(group_may_include("swap-off"));
  EXPECT_FALSE(group_fix_ids("all"));
}

TEST(FixCli, UndoTakesARecordAlone) {
  // --json is the one option allowed beside --undo.
  FixParse p = parse_fix_cli({"--undo", "fix-20250102-030405.json", "--json"});
  ASSERT_EQ(p.kind, FixParse::Kind::Run) << p.text;
  EXPECT_EQ(p.cli.undo, "fix-20250102-030405.json");
  EXPECT_TRUE(p.cli.json);
}

TEST(FixCli, RefusesBadUsageWithExitTwo) {
  struct Case {
    Args args;
    const char* error;
  };
  // Each refusal is matched by a piece of its message: the repeated --apply, the missing value and
  // the unknown option are refused while parsing, the others by parse_fix_cli's checks after it.
  const std::vector<Case> cases = {
      {{}, "no check to fix"},
      {{"--apply"}, "no check to fix"},
      {{"reboot"}, "invalid value 'reboot'"},
      {{"swap-off", "all"}, "invalid value 'all'"},
      {{"--undo", "r.json", "swap-off"}, "cannot be used with check ids"},
      {{"--undo", "r.json", "--apply"}, "cannot be used with '--apply'"},
      {{"--undo", "r.json", "--record", "s.json"}, "cannot be used with '--record <FILE>'"},
      {{"--record", "r.json", "swap-off"}, "needs '--apply'"},
      {{"--apply", "--apply", "swap-off"}, "'--apply' cannot be used multiple times"},
      {{"--record"}, "a value is required for '--record <FILE>'"},
      {{"--force", "swap-off"}, "unexpected argument '--force'"},
  };
  for (const auto& c : cases) {
    FixParse p = parse_fix_cli(c.args);
    ASSERT_EQ(p.kind, FixParse::Kind::Error) << c.error;
    EXPECT_EQ(p.exit_status(), 2);
    EXPECT_THAT(p.text, HasSubstr(c.error));
    // Every error text, whichever check refused it, points to --help.
    EXPECT_THAT(p.text, HasSubstr("try '--help'"));
  }
}

TEST(FixCli, HelpAndVersion) {
  // --help after a check id still stops the parse with the help text and exit 0.
  FixParse help = parse_fix_cli({"swap-off", "--help"});
  EXPECT_EQ(help.kind, FixParse::Kind::Help);
  EXPECT_EQ(help.exit_status(), 0);
  EXPECT_THAT(help.text, HasSubstr("Usage: corvane-fix [--apply] [--json] [--record FILE] CHECK_ID...\n"));
  EXPECT_THAT(help.text, HasSubstr("\nExit status:\n"));
  FixParse version = parse_fix_cli({"-V"});
  EXPECT_EQ(version.kind, FixParse::Kind::Version);
  EXPECT_EQ(version.text, "corvane-fix 2.2.0\n");
}

}  // namespace
}  // namespace corvane
