#include "checks/swap_off.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kSuggestion =
    "Run `swapoff -a` to turn off all swap devices.\n"
    "Edit /etc/fstab and remove (or comment out) any line whose filesystem type is `swap`.\n"
    "Reboot the node to guarantee the change persists.";
const std::string kPassText =
    "Swap is completely disabled (no active swap devices and no swap entry in /etc/fstab)";
const std::string kProcHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
const std::string kFstabNoSwap =
    "# /etc/fstab: static file system information.\n"
    "UUID=3f1c2a7e-9b1d-4c55-8e0a-7d2b9e4f6a10 /     ext4 errors=remount-ro 0 1\n"
    "UUID=7A1B-2C3D                             /boot/efi vfat umask=0077 0 1\n";
const std::string kFstabSwap =
    kFstabNoSwap + "UUID=0b6f5f0e-51c4-4a7e-b0a5-2d9c6a1e8f33 none  swap sw 0 0\n";

bool was_read(const FakePlatform& fp, const std::string& path) {
  return std::find(fp.files_read.begin(), fp.files_read.end(), path) != fp.files_read.end();
}

TEST(SwapOffParse, SwaponNames) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Two devices in swapon's order; duplicates are kept.
      {"two", "/dev/dm-1\n/swapfile", {"/dev/dm-1", "/swapfile"}},
      {"duplicates", "/dev/sda2\n/dev/sda2", {"/dev/sda2", "/dev/sda2"}},
      // Padding and blank lines are dropped; a name with a space stays whole.
      {"padding", "  /dev/zram0  \r\n\n\t\n/var/swap file\n", {"/dev/zram0", "/var/swap file"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_swapon_names(c.text), c.want) << c.name;
}

TEST(SwapOffParse, ProcSwaps) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Header only: no device.
      {"header only", kProcHeader, {}},
      // Device name is the first column, not the whole line.
      {"partition and file",
       kProcHeader +
           "/dev/dm-1                               partition\t8388604\t\t0\t\t-2\n"
           "/swapfile                               file\t\t2097148\t\t1024\t\t-3\n",
       {"/dev/dm-1", "/swapfile"}},
      // Blank and whitespace-only lines contribute nothing.
      {"blank lines", kProcHeader + "\n   \t\n/dev/zram0 partition 4194300 0 100\n", {"/dev/zram0"}},
      // The first line is dropped whatever it holds.
      {"no header", "/dev/sda2 partition 1 0 -2\n/dev/sdb2 partition 1 0 -3", {"/dev/sdb2"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proc_swaps(c.text), c.want) << c.name;
}

TEST(SwapOffParse, FstabHasSwap) {
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"typical with swap", kFstabSwap, true},
      {"typical without swap", kFstabNoSwap, false},
      {"empty file", "", false},
      // Commented-out swap line, also when indented.
      {"comment", "#UUID=0b6f none swap sw 0 0\n", false},
      {"indented comment", "   \t# /dev/sda2 none swap sw 0 0\n", false},
      // A "#" later in the line does not end it.
      {"hash mid-line", "/dev/sda2 none swap sw,#x 0 0\n", true},
      // Type compared case-sensitively and as a whole field.
      {"upper case type", "/dev/sda2 none SWAP sw 0 0\n", false},
      {"swap as prefix", "/dev/sda2 none swapfs sw 0 0\n", false},
      // Too few fields, even with "swap" as the second one.
      {"two fields", "/dev/sda2 swap\n", false},
      // Exactly three fields are enough; tabs separate fields too.
      {"three fields", "/swapfile\tnone\tswap\n", true},
      // A mount point called swap is not a swap entry.
      {"mount point named swap", "/dev/sdb1 /mnt/swap ext4 defaults 0 2\n", false},
      {"swapfile line", "/swapfile swap swap defaults 0 0\n", true},
      // CRLF line ends.
      {"crlf", "UUID=3f1c / ext4 defaults 0 1\r\nUUID=0b6f none swap sw 0 0\r\n", true},
      // Final line without line feed.
      {"no final newline", "proc /proc proc defaults 0 0\n/dev/sda2 none swap sw 0 0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fstab_has_swap(c.text), c.want) << c.name;
}

struct RunCase {
  const char* name;
  std::optional<FakeProgram> swapon;  // nullopt: not installed
  std::optional<std::string> proc_swaps;
  std::optional<std::string> fstab;
  Status status;
  std::string output;
  bool proc_swaps_read;
};

TEST(SwapOffCheck, Decisions) {
  const std::string two_devices = "/dev/dm-1\n/swapfile\n";
  const std::vector<RunCase> cases = {
      // Two active devices plus an fstab entry.
      {"both", prints(two_devices), std::nullopt, kFstabSwap, Status::WARN,
       "Active swap devices: /dev/dm-1, /swapfile; Swap entry still present in /etc/fstab", false},
      // Active devices only.
      {"devices only", prints("/dev/zram0\n"), std::nullopt, kFstabNoSwap, Status::WARN,
       "Active swap devices: /dev/zram0", false},
      // Nothing active, but fstab would bring swap back.
      {"fstab only", prints(""), kProcHeader, kFstabSwap, Status::WARN,
       "No active swap devices; Swap entry still present in /etc/fstab", true},
      // swapon missing, header-only /proc/swaps, clean fstab.
      {"clean, no swapon", std::nullopt, kProcHeader, kFstabNoSwap, Status::PASS, kPassText, true},
      // swapon missing: /proc/swaps gives the first column.
      {"fallback device", std::nullopt,
       kProcHeader + "/dev/sda3                               partition\t4194300\t\t0\t\t-2\n",
       kFstabNoSwap, Status::WARN, "Active swap devices: /dev/sda3", true},
      // swapon cannot be executed: same fallback.
      {"swapon not executable", unstartable(EACCES),
       kProcHeader + "/swapfile file 1024 0 -2\n", std::nullopt, Status::WARN,
       "Active swap devices: /swapfile", true},
      // Whitespace-only output counts as nothing printed.
      {"swapon whitespace", prints(" \n\t\n"), kProcHeader + "/dev/sdb2 partition 1 0 -2\n",
       kFstabNoSwap, Status::WARN, "Active swap devices: /dev/sdb2", true},
      // Exit status ignored: printed names still count.
      {"swapon fails with names", prints("/dev/sda2\n", 1, "swapon: oops"),
       kProcHeader, kFstabNoSwap, Status::WARN, "Active swap devices: /dev/sda2", false},
      // Empty output and failure: fallback decides.
      {"swapon fails silently", prints("", 1, "swapon: /proc/swaps: open failed"),
       kProcHeader, kFstabNoSwap, Status::PASS, kPassText, true},
      // Invalid bytes are replaced, not dropped.
      {"swapon invalid utf8", prints("/dev/sd\xff" "a\n"), std::nullopt, std::nullopt,
       Status::WARN, "Active swap devices: /dev/sd\xEF\xBF\xBD" "a", false},
      // Nothing readable anywhere: treated as no swap.
      {"nothing readable", std::nullopt, std::nullopt, std::nullopt, Status::PASS, kPassText, true},
      // /proc/swaps not UTF-8: treated as empty.
      {"proc swaps invalid utf8", std::nullopt, kProcHeader + "/dev/sd\xff 1 0 -2\n", kFstabNoSwap,
       Status::PASS, kPassText, true},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    if (c.swapon) fp.add_program("swapon", *c.swapon);
    if (c.proc_swaps) fp.add_file("/proc/swaps", *c.proc_swaps);
    if (c.fstab) fp.add_file("/etc/fstab", *c.fstab);
    ScopedPlatform scope(fp);

    CheckResult r = SwapOffCheck().run();

    EXPECT_EQ(r.check_id, "swap-off") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.status == Status::PASS ? "" : kSuggestion) << c.name;
    ASSERT_FALSE(fp.commands_run.empty()) << c.name;
    EXPECT_THAT(fp.commands_run.front(), ElementsAre("swapon", "--noheadings", "--show=NAME"))
        << c.name;
    EXPECT_EQ(was_read(fp, "/proc/swaps"), c.proc_swaps_read) << c.name;
    EXPECT_TRUE(was_read(fp, "/etc/fstab")) << c.name;
  }
}

TEST(SwapOffCheck, UnreadableFilesCountAsEmpty) {
  FakePlatform fp;
  fp.add_unreadable("/proc/swaps", EACCES);
  fp.add_dir("/etc/fstab");
  ScopedPlatform scope(fp);

  CheckResult r = SwapOffCheck().run();

  EXPECT_EQ(r.status, Status::PASS);
  EXPECT_EQ(r.output, kPassText);
  EXPECT_EQ(r.suggestion, "");
  EXPECT_EQ(r.origin_host, "node1");
  EXPECT_THAT(fp.files_read, ElementsAreArray({"/proc/swaps", "/etc/fstab"}));
}

TEST(SwapOffCheck, JudgeFromFacts) {
  struct Case {
    SwapFacts facts;
    Status status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{{}, false}, Status::PASS,
       "Swap is completely disabled (no active swap devices and no swap entry in /etc/fstab)"},
      {{{}, true}, Status::WARN, "No active swap devices; Swap entry still present in /etc/fstab"},
      {{{"/dev/sda2", "/swapfile"}, false}, Status::WARN, "Active swap devices: /dev/sda2, /swapfile"},
  };
  for (const auto& c : cases) {
    Verdict v = judge_swap(c.facts);
    EXPECT_EQ(v.status, c.status) << c.output;
    EXPECT_EQ(v.output, c.output);
    EXPECT_EQ(v.suggestion.empty(), c.status == Status::PASS) << c.output;
  }
}

}  // namespace
}  // namespace corvane
