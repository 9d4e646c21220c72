// Whole-binary runs of corvane-fix on the swap of a fixture host: stand-in
// swapon and swapoff keep the active devices in a file, /proc/meminfo says
// how much memory is free, and /etc/fstab is the fixture's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

// Three swap lines: an active one with tab separators, one already commented out, and /swapfile
// with no final line feed. Apply must keep every other byte as it is, including the missing line
// feed.
const std::string kFstab =
    "# /etc/fstab: static file system information.\n"
    "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
    "/dev/sda2\tnone\tswap\tsw\t0\t0\n"
    "# /dev/sdb2 none swap sw 0 0\n"
    "/swapfile none swap defaults 0 0";

// Only MemAvailable varies. Swap in use is SwapTotal − SwapFree = 2097148 − 1265552 = 831596 kB,
// about 812 MiB, which the refusal message quotes.
std::string meminfo(const std::string& available_kib) {
  return "MemTotal:       16318480 kB\nMemFree:         1000000 kB\nMemAvailable:   " + available_kib +
         " kB\nSwapTotal:       2097148 kB\nSwapFree:        1265552 kB\n";
}

// Each test gets a writable host whose swapon script lists the state file for --noheadings.
// Otherwise swapon logs the call and appends $1 to the state file. swapoff logs the call and
// removes $1's line. The state starts with /dev/sda2 and /swapfile active.
class SwapFixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
    host_.writable();
    host_.file("/etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    host_.file("/etc/fstab", kFstab, 0644);
    host_.file("/proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    state_ = host_.tool_dir() + "/swaps.state";
    log_ = host_.tool_dir() + "/calls.log";
    write_whole(state_, "/dev/sda2\n/swapfile\n");
    write_whole(log_, "");
    host_.tool("swapon", "if [ \"$1\" = --noheadings ]; then cat '" + state_ + "'; exit 0; fi\n"
                         "echo \"swapon $*\" >>'" + log_ + "'\necho \"$1\" >>'" + state_ + "'");
    host_.tool("swapoff", "echo \"swapoff $*\" >>'" + log_ + "'\n" + drop_line_command("$1", state_));
  }
  // Runs the binary at CORVANE_FIX_BIN instead of the default one, with the host's tree.
  RunResult fix(const std::vector<std::string>& args) { return host_.run_binary(CORVANE_FIX_BIN, args); }
  FixtureHost host_;
  std::string state_;
  std::string log_;
};

TEST_F(SwapFixHostTest, ApplySwitchesSwapOffAndUndoRestoresIt) {
  host_.file("/proc/meminfo", meminfo("9000000"));
  const std::string before = host_.tree_listing();
  // Read from the real /etc/fstab so the last line can show it was never changed.
  const std::string host_fstab = read_whole("/etc/fstab");

  RunResult dry = fix({"swap-off"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("  switch swap off /dev/sda2: active \u2192 off\n"));
  // A dry run prints the plan but must leave the tree and the call log untouched.
  EXPECT_EQ(host_.tree_listing(), before);
  EXPECT_EQ(read_whole(log_), "");

  RunResult applied = fix({"--apply", "--record", "r.json", "swap-off"});
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("  now: PASS\n"));
  // swapoff runs in the order the active list gives: /dev/sda2, then /swapfile.
  EXPECT_EQ(read_whole(log_), "swapoff /dev/sda2\nswapoff /swapfile\n");
  // Only the swap lines that were in force are commented out; every other byte stays.
  EXPECT_EQ(read_whole(host_.tree_path("/etc/fstab")),
            "# /etc/fstab: static file system information.\n"
            "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
            "#/dev/sda2\tnone\tswap\tsw\t0\t0\n"
            "# /dev/sdb2 none swap sw 0 0\n"
            "#/swapfile none swap defaults 0 0");
  // The backup beside it holds the file as it was.
  std::string listing = host_.tree_listing("/etc");
  // The backup's name starts with "/etc/fstab.corvane-". The path is cut at the next space, tab or
  // line feed in the listing.
  auto at = listing.find("/etc/fstab.corvane-");
  ASSERT_NE(at, std::string::npos) << listing;
  std::string backup = listing.substr(at, listing.find_first_of(" \t\n", at) - at);
  EXPECT_EQ(read_whole(host_.tree_path(backup)), kFstab);

  // Clearing the log here makes the next check see only the calls that undo makes.
  write_whole(log_, "");
  RunResult undone = fix({"--undo", "r.json"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  // Undo switches swap back on in reverse order: /swapfile first, then /dev/sda2.
  EXPECT_EQ(read_whole(log_), "swapon /swapfile\nswapon /dev/sda2\n");
  EXPECT_EQ(read_whole(host_.tree_path("/etc/fstab")), kFstab);
  // An identical listing means undo also removed the backup file it had created.
  EXPECT_EQ(host_.tree_listing(), before);
  EXPECT_EQ(read_whole("/etc/fstab"), host_fstab) << "the host's own /etc is never written";
}

TEST_F(SwapFixHostTest, ANameWithASpaceReachesSwapoffAndSwaponWhole) {
  host_.file("/proc/meminfo", meminfo("9000000"));
  host_.file("/etc/fstab", "UUID=0a1b / ext4 errors=remount-ro 0 1\n", 0644);
  // The listing escapes the space as the kernel does; the tools take the real name.
  write_whole(state_, "/srv/swap file\n");
  // The listing shows each space as \040, as the kernel escapes it. The fix must decode that and
  // pass "/srv/swap file" as one argument, which the [$*] brackets in the log show.
  host_.tool("swapon", "if [ \"$1\" = --noheadings ]; then sed 's/ /\\\\040/g' '" + state_ + "'; exit 0; fi\n"
                       "echo \"swapon [$*]\" >>'" + log_ + "'\necho \"$1\" >>'" + state_ + "'");
  host_.tool("swapoff", "echo \"swapoff [$*]\" >>'" + log_ + "'\n" + drop_line_command("$1", state_));

  RunResult applied = fix({"--apply", "--record", "r.json", "swap-off"});
  ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
  EXPECT_THAT(applied.out, HasSubstr("  now: PASS\n"));
  EXPECT_EQ(read_whole(log_), "swapoff [/srv/swap file]\n");
  // The state file is empty once its only line is dropped.
  EXPECT_EQ(read_whole(state_), "");

  write_whole(log_, "");
  RunResult undone = fix({"--undo", "r.json"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(read_whole(log_), "swapon [/srv/swap file]\n");
  EXPECT_EQ(read_whole(state_), "/srv/swap file\n");
}

TEST_F(SwapFixHostTest, TooLittleFreeMemoryChangesNothing) {
  // 307200 kB is 300 MiB free. The need is 812 + 81.2 (a tenth) + 256 ≈ 1149.2 MiB, shown as 1150,
  // so the fix refuses.
  host_.file("/proc/meminfo", meminfo("307200"));
  const std::string before = host_.tree_listing();
  RunResult r = fix({"--apply", "--record", "r.json", "swap-off"});
  // A refusal exits 1, makes no swapoff calls and leaves fstab and the tree as they were.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  refused: swap in use 812 MiB, free memory 300 MiB: switching swap off needs 1150 "
                               "MiB (what is swapped out, a tenth more and 256 MiB)\n"));
  EXPECT_EQ(read_whole(log_), "");
  EXPECT_EQ(read_whole(host_.tree_path("/etc/fstab")), kFstab);
  EXPECT_EQ(host_.tree_listing(), before);
}

}  // namespace
}  // namespace corvane::testing
