/*
 * Tests the check registry and the groups, then AuditRunner::execute against a fake platform
 * working in a scratch directory. Registry tests pin id order, group membership, exact spellings
 * and byte-exact descriptions. Runner tests check the order of side effects. /proc is stat'ed
 * first, and if that fails nothing is written, run or read. An unwritable header stops the run
 * before any check. A successful run writes only the header and returns the group's results in
 * order, each stamped later than the one before.
 */
#include "audit_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit_definition.h"
#include "checks/checks.h"
#include "fake_platform.h"
#include "scratch_dir_test.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 2025-01-02T03:04:05Z, the fake clock's first reading.
constexpr std::int64_t kJan2 = 1735787045;

// Compared byte for byte with the file the store writes for current_build() at the fake clock's
// first reading, so any change to the header format must change this too.
const std::string kHeader =
    "# Audit run @ 2025-01-02T03:04:05+00:00 | version: 2.1.1-modified (git:7f97590)\n";

// The ids each group is expected to hold, in the order CheckGroup::all lists them.
const std::vector<std::string> kCephIds = {
    "ceph-tuned-adm", "udev_write_cache_check", "write_cache_check",
    "cpu-tuning",     "disk-io-scheduler",      "swap-off",
    "hba-firmware",   "samba-version",          "ctdb-rados-helper"};
const std::vector<std::string> kProxmoxCephIds = {
    "udev_write_cache_check", "write_cache_check", "cpu-tuning",   "disk-io-scheduler",
    "swap-off",               "hba-firmware",      "samba-version"};
const std::vector<std::string> kSambaIds = {"samba-version", "ctdb-rados-helper"};

// Ids in list order, so comparing them also checks order.
std::vector<std::string> ids_of(const CheckList& checks) {
  std::vector<std::string> ids;
  for (const auto& c : checks) ids.emplace_back(c->id());
  return ids;
}

// A fresh CheckGroup::all on each call, keeping only the names.
std::vector<std::string> group_names() {
  std::vector<std::string> names;
  for (const auto& g : CheckGroup::all()) names.emplace_back(g.name);
  return names;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The four checks that are in no group (ntp-sync to hugepages) sit between swap-off and
// hba-firmware in both lists.
TEST(CheckRegistry, AvailableIdsInRegistryOrder) {
  const std::vector<std::string> expected = {
      "ceph-tuned-adm", "udev_write_cache_check", "write_cache_check", "cpu-tuning",
      "disk-io-scheduler", "swap-off", "ntp-sync", "selinux-status", "firewall-ports",
      "hugepages", "hba-firmware", "samba-version", "ctdb-rados-helper"};
  EXPECT_EQ(available_ids(), expected);
  // The registry the single-check lookup searches holds the same order.
  EXPECT_EQ(ids_of(all_checks()), expected);
}

TEST(CheckRegistry, GroupsInOrderWithTheirChecks) {
  std::vector<CheckGroup> groups = CheckGroup::all();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].name, "ceph");
  EXPECT_EQ(ids_of(groups[0].checks), kCephIds);
  EXPECT_EQ(groups[1].name, "proxmox-ceph");
  EXPECT_EQ(ids_of(groups[1].checks), kProxmoxCephIds);
  EXPECT_EQ(groups[2].name, "samba");
  EXPECT_EQ(ids_of(groups[2].checks), kSambaIds);
}

// contains is an exact std::find string match, so these cases pin case, padding and the
// hyphen-or-underscore spelling.
TEST(CheckRegistry, NamesAreExactAndCaseSensitive) {
  const std::vector<std::string> groups = group_names();
  const std::vector<std::string> ids = available_ids();
  struct Case {
    const char* name;
    const std::vector<std::string>& list;
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"group ceph", groups, "ceph", true},
      // Capitalised or padded group names are other names.
      {"group Ceph", groups, "Ceph", false},
      {"group with trailing space", groups, "ceph ", false},
      {"group prefix", groups, "proxmox", false},
      // Ids use hyphens except the two write-cache ids.
      {"id swap-off", ids, "swap-off", true},
      {"id swap_off", ids, "swap_off", false},
      {"id Swap-off", ids, "Swap-off", false},
      {"id write_cache_check", ids, "write_cache_check", true},
      {"id write-cache-check", ids, "write-cache-check", false},
      {"id udev-write-cache-check", ids, "udev-write-cache-check", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains(c.list, c.text), c.found) << c.name;
}

TEST(CheckRegistry, SingleOnlyChecksBelongToNoGroup) {
  const std::vector<std::string> ids = available_ids();
  for (const char* id : {"ntp-sync", "selinux-status", "firewall-ports", "hugepages"}) {
    EXPECT_TRUE(contains(ids, id)) << id;
    for (const auto& g : CheckGroup::all())
      EXPECT_FALSE(contains(ids_of(g.checks), id)) << id << " in " << g.name;
  }
}

// Non-ASCII dashes are written as escapes so the expected bytes are unambiguous.
TEST(CheckRegistry, DescriptionsByteExact) {
  const std::string write_cache =
      "Objective:\n"
      "\n"
      "    For our Ceph cluster solutions, we have seen a substantial increase in performance on "
      "HDDs when disabling the write cache.\n"
      "    Ceph uses fsync calls, which means the system will force the system to immediately "
      "write the data from the buffer cache to the disk to ensure the data is consistent on "
      "system crashes or power losses. HDDs do not have enough power stored on their capacitors "
      "to ensure all data is flushed from the write cache if there is sudden power loss.\n"
      "\n"
      "Prerequisites:\n"
      "\n"
      "    Ceph cluster storage node access.\n"
      "\n";
  // Checks the literal's own length, so an accidental edit to the expected text fails here before
  // any comparison.
  ASSERT_EQ(write_cache.size(), 538u);
  const std::string udev =
      "Ensures the udev rule that forces write\u2011through caching for SCSI disks is present.\n"
      "The rule should be located in either /etc/udev/rules.d/99-ceph-write-through.rules or "
      "/lib/udev/rules.d/99-ceph-write-through.rules and contain:\n"
      "ACTION==\"add\", SUBSYSTEM==\"scsi_disk\", ATTR{cache_type}:=\"write through\"";
  struct Case {
    std::string id;
    std::string description;
  };
  const std::vector<Case> cases = {
      // U+2011 in "network‑latency".
      {"ceph-tuned-adm",
       "Ensures the tuned profile required for Ceph (default: network\u2011latency) is active and "
       "verified"},
      // Three lines, no final line feed.
      {"udev_write_cache_check", udev},
      // Ends with two line feeds.
      {"write_cache_check", write_cache},
      {"cpu-tuning", "Ensures that CPU tuning follows Ceph recommendations"},
      {"disk-io-scheduler",
       "Validates that each block device uses the correct I/O scheduler based on its type"},
      // U+2013 with a space on each side.
      {"swap-off",
       "Ensures that swap is disabled \u2013 Ceph recommends no swap usage for optimal performance"},
      {"ntp-sync", "Ensures system clock is synchronized via NTP/Chrony"},
      {"selinux-status", "Ensures SELinux is enabled and set to Enforcing mode"},
      {"firewall-ports", "Ensures required firewall ports are allowed"},
      {"hugepages", "Ensures the required number of hugepages is allocated"},
      {"hba-firmware",
       "Ensures HBA firmware is at least 16.00.01 (handles storcli2 vs storcli64 and IT-mode "
       "HBAs)"},
      {"samba-version",
       "Verifies all installed Samba packages are the Corvane build (cvn in version)"},
      {"ctdb-rados-helper",
       "Verifies the CTDB Ceph RADOS mutex helper is present and executable when configured"},
  };
  CheckList checks = all_checks();
  // Descriptions are compared by position, so the registry must hold exactly one case per check,
  // in this order.
  ASSERT_EQ(checks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(checks[i]->id(), cases[i].id);
    EXPECT_EQ(checks[i]->description(), cases[i].description) << cases[i].id;
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fake host whose working directory is a fresh scratch directory.
class AuditRunnerTest : public ScratchDirTest {
 protected:
  // An unknown name records a failure but returns an empty group, so the test goes on with no
  // checks instead of crashing.
  static CheckGroup take_group(const std::string& name) {
    for (auto& g : CheckGroup::all())
      if (g.name == name) return std::move(g);
    ADD_FAILURE() << "no group " << name;
    return CheckGroup{};
  }
};

TEST_F(AuditRunnerTest, WithoutProcNothingIsWrittenAndNothingRuns) {
  struct Case {
    const char* name;
    int stat_error;  // 0: /proc simply absent
  };
  const std::vector<Case> cases = {
      {"absent", 0},
      // Any failure to read its metadata counts the same.
      {"permission denied", EACCES},
  };
  // Each case gets its own fake platform, installed by ScopedPlatform, so stats and commands don't
  // carry over. real_writes lets the store create a real file in dir_.
  for (const auto& c : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.cwd = dir_;
    fake.real_writes = true;
    // The "absent" case adds no /proc at all, while this one makes stat fail with the given errno.
    // Both must give the same error.
    if (c.stat_error != 0) fake.add_stat_error("/proc", c.stat_error);
    AuditRunner runner(take_group("ceph"), ResultStore("report.tsv", current_build()));
    auto results = runner.execute();
    ASSERT_FALSE(results.ok()) << c.name;
    EXPECT_EQ(results.error().message,
              "Cannot access /proc \u2013 this tool must run on a Linux system")
        << c.name;
    // The header comes after the /proc test, so no report file is created.
    EXPECT_FALSE(std::filesystem::exists(file("report.tsv"))) << c.name;
    // The only host access is the single stat of /proc.
    EXPECT_THAT(fake.stats, ElementsAre("/proc")) << c.name;
    EXPECT_THAT(fake.commands_run, IsEmpty()) << c.name;
    EXPECT_THAT(fake.files_read, IsEmpty()) << c.name;
  }
}

// The fixture's fake has no /proc, so execute fails. The old report keeping its bytes shows the
// store did not open it for writing.
TEST_F(AuditRunnerTest, WithoutProcAnOldReportIsLeftAlone) {
  {
    std::ofstream old(file("report.tsv"), std::ios::binary);
    old << "previous run\n";
  }
  AuditRunner runner(take_group("samba"), ResultStore("report.tsv", current_build()));
  ASSERT_FALSE(runner.execute().ok());
  EXPECT_EQ(read_text(file("report.tsv")), "previous run\n");
}

// /proc exists but the "missing" directory does not, so writing the header fails. The OS error
// text is returned as the error message.
TEST_F(AuditRunnerTest, UnwritableHeaderStopsBeforeAnyCheck) {
  fake_.add_dir("/proc");
  AuditRunner runner(take_group("ceph"), ResultStore("missing/report.tsv", current_build()));
  auto results = runner.execute();
  ASSERT_FALSE(results.ok());
  EXPECT_EQ(results.error().message, "No such file or directory (os error 2)");
  // Only the /proc test touched the host.
  EXPECT_THAT(fake_.stats, ElementsAre("/proc"));
  EXPECT_THAT(fake_.commands_run, IsEmpty());
  EXPECT_THAT(fake_.files_read, IsEmpty());
  EXPECT_THAT(fake_.dirs_listed, IsEmpty());
}

// Each case gets a fresh fake and a report file that the previous case overwrote, so the header
// comparison below still sees a single header.
TEST_F(AuditRunnerTest, RunsEveryCheckOfTheGroupInOrder) {
  struct Case {
    std::string group;
    const std::vector<std::string>& ids;
  };
  const std::vector<Case> cases = {
      {"ceph", kCephIds},
      {"proxmox-ceph", kProxmoxCephIds},
      {"samba", kSambaIds},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    ScopedPlatform scope(fake);
    fake.cwd = dir_;
    fake.real_writes = true;
    fake.add_dir("/proc");
    AuditRunner runner(take_group(c.group), ResultStore("report.tsv", current_build()));
    auto results = runner.execute();
    ASSERT_TRUE(results.ok()) << c.group << ": " << results.error().message;
    std::vector<std::string> got;
    for (const auto& r : *results) got.push_back(r.check_id);
    EXPECT_EQ(got, c.ids) << c.group;
    // The runner writes only the header; rows are the driver's next step.
    EXPECT_EQ(read_text(file("report.tsv")), kHeader) << c.group;
    // The header read the clock first; each check stamps its own result
    // afterwards, so every stamp is later than the one before it.
    UtcTime previous{kJan2, 0};
    // Strict greater-than starting from the header's reading means each check read the clock after
    // the header and after the check before it.
    for (const auto& r : *results) {
      EXPECT_GT(r.timestamp, previous) << c.group << " " << r.check_id;
      previous = r.timestamp;
      // With the host name available, every result carries it as its origin host.
      EXPECT_EQ(r.origin_host, std::optional<std::string>("node1")) << r.check_id;
    }
  }
}

// A failing host-name lookup does not fail the run. It only leaves origin_host empty in every
// result.
TEST_F(AuditRunnerTest, HostNameFailureLeavesOriginHostAbsent) {
  fake_.add_dir("/proc");
  fake_.hostname_error = EIO;
  AuditRunner runner(take_group("proxmox-ceph"), ResultStore("report.tsv", current_build()));
  auto results = runner.execute();
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), kProxmoxCephIds.size());
  for (const auto& r : *results) EXPECT_FALSE(r.origin_host.has_value()) << r.check_id;
}

}  // namespace
}  // namespace corvane
