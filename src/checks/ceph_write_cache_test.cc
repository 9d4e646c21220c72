#include "checks/ceph_write_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

const std::string kRoot = "/sys/class/scsi_disk";

std::string cache_path(const std::string& disk) { return kRoot + "/" + disk + "/cache_type"; }

TEST(CephWriteCacheTest, DescriptionIs538Bytes) {
  std::string_view d = CephWriteCacheCheck().description();
  EXPECT_EQ(d.size(), 538u);
  EXPECT_TRUE(d.starts_with("Objective:\n\n    For our Ceph"));
  EXPECT_TRUE(d.ends_with("    Ceph cluster storage node access.\n\n"));
}

TEST(CephWriteCacheTest, DeviceNameFromPath) {
  struct Case {
    std::string path;
    std::string name;
  };
  const std::vector<Case> cases = {
      // Usual SCSI address directory.
      {cache_path("0:0:0:0"), "0:0:0:0"},
      // Not valid UTF-8.
      {cache_path("\xff\xfe"), "<unknown>"},
      // No parent directory at all.
      {"cache_type", "<unknown>"},
      // Parent is the root.
      {"/cache_type", "<unknown>"},
  };
  for (const auto& c : cases) EXPECT_EQ(scsi_device_name(c.path), c.name) << c.path;
}

TEST(CephWriteCacheTest, Outcomes) {
  const std::string no_files_suggestion = "Run the check on a host that actually has SCSI disks";
  const std::string fix_suggestion = "Change the cache policy to write\u2011through for the listed devices";
  const std::string scan_suggestion = "Make sure the process runs as root and /sys is accessible";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    Status status;
    std::string output;
    std::string suggestion;
  };
  const std::vector<Case> cases = {
      // Two compliant disks, kernel-style trailing line feed.
      {"all write through",
       [&](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write through\n");
         f.add_file(cache_path("1:0:0:0"), "write through\n");
       },
       Status::PASS, "All devices report write\u2011through", ""},
      // One offender among two.
      {"one write back",
       [&](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write back\n");
         f.add_file(cache_path("0:0:1:0"), "write through\n");
       },
       Status::FAIL, "Found 1 device(s) not using write\u2011through:\n0:0:0:0 \u2192 write back",
       fix_suggestion},
      // Three offenders listed in byte order of their names, whatever the listing order:
      // "10:..." before "2:...", and a non-ASCII name after ASCII ones.
      {"byte order",
       [&](FakePlatform& f) {
         f.add_file(cache_path("\xc3\xa9:0:0:0"), "none\n");
         f.add_file(cache_path("2:0:0:0"), "write back\n");
         f.add_file(cache_path("10:0:0:0"), "Write Through\n");
       },
       Status::FAIL,
       "Found 3 device(s) not using write\u2011through:\n"
       "10:0:0:0 \u2192 Write Through\n2:0:0:0 \u2192 write back\n\xc3\xa9:0:0:0 \u2192 none",
       fix_suggestion},
      // Extra words after the mode are not compliant; whitespace-only gives an empty mode.
      {"exact comparison",
       [&](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write through, no read (daft)\n");
         f.add_file(cache_path("0:0:0:1"), " \n\t");
       },
       Status::FAIL,
       "Found 2 device(s) not using write\u2011through:\n"
       "0:0:0:0 \u2192 write through, no read (daft)\n0:0:0:1 \u2192 ",
       fix_suggestion},
      // Hidden entries match "*" too.
      {"hidden entry",
       [&](FakePlatform& f) {
         f.add_file(cache_path(".x"), "write back");
         f.add_file(cache_path("0:0:0:0"), "write through");
       },
       Status::FAIL, "Found 1 device(s) not using write\u2011through:\n.x \u2192 write back",
       fix_suggestion},
      // A disk directory whose name is not UTF-8.
      {"non-utf8 name", [&](FakePlatform& f) { f.add_file(cache_path("\xff"), "write back"); },
       Status::FAIL, "Found 1 device(s) not using write\u2011through:\n<unknown> \u2192 write back",
       fix_suggestion},
      // An entry without a cache_type file is not a match.
      {"entry without file",
       [&](FakePlatform& f) {
         f.add_dir(kRoot + "/host0");
         f.add_file(cache_path("0:0:0:0"), "write through\n");
       },
       Status::PASS, "All devices report write\u2011through", ""},
      // No scsi_disk directory at all.
      {"no directory", [](FakePlatform&) {}, Status::WARN,
       "No /sys/class/scsi_disk/*/cache_type files found", no_files_suggestion},
      // Directory present but empty.
      {"empty directory", [&](FakePlatform& f) { f.add_dir(kRoot); }, Status::WARN,
       "No /sys/class/scsi_disk/*/cache_type files found", no_files_suggestion},
      // Second of three files unreadable: whole scan fails, OS reason not shown.
      {"unreadable file",
       [&](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write back\n");
         f.add_unreadable(cache_path("0:0:0:1"), EACCES);
         f.add_file(cache_path("0:0:0:2"), "write back\n");
       },
       Status::FAIL, "Error while scanning sysfs: cannot read " + cache_path("0:0:0:1"),
       scan_suggestion},
      // File content that is not UTF-8 counts as unreadable.
      {"non-utf8 content", [&](FakePlatform& f) { f.add_file(cache_path("0:0:0:0"), "write\xff"); },
       Status::FAIL, "Error while scanning sysfs: cannot read " + cache_path("0:0:0:0"),
       scan_suggestion},
      // A disk directory that cannot be searched hides its cache_type: unreadable.
      {"unsearchable disk directory",
       [&](FakePlatform& f) {
         f.add_file(cache_path("0:0:0:0"), "write through\n");
         f.add_dir(kRoot + "/1:0:0:0");
         f.add_stat_error(cache_path("1:0:0:0"), EACCES);
       },
       Status::FAIL, "Error while scanning sysfs: cannot read " + cache_path("1:0:0:0"), scan_suggestion},
      // The directory exists but cannot be listed.
      {"unlistable directory", [&](FakePlatform& f) { f.add_unlistable_dir(kRoot, EACCES); },
       Status::FAIL, "Error while scanning sysfs: failed to read a glob entry", scan_suggestion},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    c.setup(fake);
    ScopedPlatform scoped(fake);
    CheckResult r = CephWriteCacheCheck().run();
    EXPECT_EQ(r.check_id, "write_cache_check") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    EXPECT_TRUE(fake.commands_run.empty()) << c.name;
  }
}

}  // namespace
}  // namespace corvane
