// Whole-binary single-check runs of the node tuning checks on fixture hosts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fixture_host.h"

namespace corvane::testing {
namespace {

// Fixture-host checks need elevated setup, so every test in this fixture is skipped rather than
// failed when FixtureHost::supported() is false.
class TuningHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FixtureHost::supported()) GTEST_SKIP() << "fixture hosts need root and unshare";
  }
};

// This advice is the fourth tab-separated field of every WARN swap-off line below; PASS lines end
// with a tab and an empty advice field.
const std::string kSwapAdvice =
    "Run `swapoff -a` to turn off all swap devices.\n"
    "Edit /etc/fstab and remove (or comment out) any line whose filesystem type is `swap`.\n"
    "Reboot the node to guarantee the change persists.";
// A /proc/swaps holding only this header line stands for a host with no active swap.
const std::string kProcSwapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

TEST_F(TuningHostTest, SwapOff) {
  // Each case gives a host setup, the check name, the exact expected output line (name, status,
  // message, advice joined by tabs) and a description.
  run_check_cases({
      {[](FixtureHost& h) {
         // The stub exits 9 unless its first two arguments are exactly `--noheadings --show=NAME`,
         // so the case passes only if the check calls swapon that way; its two names come back
         // joined as "/dev/sda2, /swapfile".
         h.tool("swapon", "[ \"$1 $2\" = '--noheadings --show=NAME' ] || exit 9\nprintf '/dev/sda2\\n/swapfile\\n'");
         // Only the second line has `swap` as its third field, which yields the fstab half of the
         // message.
         h.file("/etc/fstab", "UUID=8f3c / ext4 defaults 0 1\n/swapfile none swap sw 0 0\n");
       },
       "swap-off",
       "swap-off\tWARN\tActive swap devices: /dev/sda2, /swapfile; Swap entry still present in /etc/fstab\t" + kSwapAdvice,
       "swapon lists two devices, fstab has a swap line"},
      {[](FixtureHost& h) {
         // With no swapon stub, the device list comes from the first column of the rows after the
         // header, here /dev/dm-1.
         h.file("/proc/swaps", kProcSwapsHeader + "/dev/dm-1                               partition\t1003516\t\t0\t\t-2\n");
         h.file("/etc/fstab", "# swap was here\n");
       },
       "swap-off", "swap-off\tWARN\tActive swap devices: /dev/dm-1\t" + kSwapAdvice,
       "no swapon: the first column of /proc/swaps"},
      {[](FixtureHost& h) {
         // Output of only blanks and a newline must count as zero devices, not as one empty name.
         h.tool("swapon", "printf '  \\n'");
         h.file("/proc/swaps", kProcSwapsHeader);
         // The `\r` before each newline must not stop `swap` from matching the third field.
         h.file("/etc/fstab", "UUID=8f3c / ext4 defaults 0 1\r\nUUID=77aa none swap sw 0 0\r\n");
       },
       "swap-off", "swap-off\tWARN\tNo active swap devices; Swap entry still present in /etc/fstab\t" + kSwapAdvice,
       "swapon prints blanks, CRLF fstab with a swap line"},
      {[](FixtureHost& h) {
         h.file("/proc/swaps", kProcSwapsHeader);
         // A commented line, even with leading spaces, is skipped, and `SWAP` does not match
         // because the type comparison is case-sensitive, so this host passes.
         h.file("/etc/fstab", "  # /dev/sdb1 none swap sw 0 0\n/dev/sdc1 none SWAP sw\n");
       },
       "swap-off",
       "swap-off\tPASS\tSwap is completely disabled (no active swap devices and no swap entry in /etc/fstab)\t",
       "comment and upper-case type are not swap entries"},
      {[](FixtureHost& h) {
         h.file("/proc/swaps", kProcSwapsHeader);
         // The case expects PASS, so a FIFO in place of fstab is read as having no swap entry.
         h.fifo("/etc/fstab");
       },
       "swap-off",
       "swap-off\tPASS\tSwap is completely disabled (no active swap devices and no swap entry in /etc/fstab)\t",
       "a FIFO at /etc/fstab reads as no fstab"},
  });
}

TEST_F(TuningHostTest, Hugepages) {
  // The returned setup captures the two pointers by value; they point at string literals, so they
  // stay valid when the case runs later.
  auto host_with = [](const char* desired, const char* allocated) {
    return [desired, allocated](FixtureHost& h) {
      // A null desired value leaves DESIRED_HUGEPAGES unset, which is the "unset" case.
      if (desired != nullptr) h.env("DESIRED_HUGEPAGES", desired);
      h.file("/proc/sys/vm/nr_hugepages", allocated);
    };
  };
  // Expected for an unset variable and also for values that fail to parse, such as "1024 " or a
  // 20-digit number that overflows 64 bits.
  const std::string not_configured =
      "hugepages\tWARN\tDesired hugepages not configured\tSet the env var `DESIRED_HUGEPAGES` to the number you "
      "require.";
  // The PASS message prints allocated/desired, so 2048 allocated against 1024 desired reads
  // "2048/1024"; only allocated below desired gives FAIL.
  run_check_cases({
      {host_with(nullptr, "1024\n"), "hugepages", not_configured, "unset"},
      {host_with("+64", "64\n"), "hugepages", "hugepages\tPASS\tHugepages allocated: 64/64\t", "plus sign"},
      {host_with("1024 ", "1024\n"), "hugepages", not_configured, "trailing space is not trimmed"},
      {host_with("18446744073709551616", "1024\n"), "hugepages", not_configured, "20 digits beyond 64 bits"},
      {host_with("1024", "512\n"), "hugepages",
       "hugepages\tFAIL\tOnly 512 hugepages allocated, 1024 required\tIncrease hugepages: `echo 1024 > "
       "/proc/sys/vm/nr_hugepages && sysctl -p`",
       "too few"},
      {host_with("1024", "2048\n"), "hugepages", "hugepages\tPASS\tHugepages allocated: 2048/1024\t", "more is fine"},
  });
}

TEST_F(TuningHostTest, CpuTuning) {
  // In the no_turbo file, 1 means boost is off, giving WARN.
  run_check_cases({
      {[](FixtureHost& h) { h.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "1\n"); }, "cpu-tuning",
       "cpu-tuning\tWARN\tCPU boost state: supported but NOT active\tBoost is supported but disabled \u2013 enable it "
       "for best performance or explicitly disable if not desired.",
       "no_turbo set"},
      {[](FixtureHost& h) {
         // no_turbo 0 means boost is on, and it wins over cpufreq/boost 0 below, so this host
         // passes.
         h.file("/sys/devices/system/cpu/intel_pstate/no_turbo", "0\n");
         h.file("/sys/devices/system/cpu/cpufreq/boost", "0\n");
       },
       "cpu-tuning", "cpu-tuning\tPASS\tCPU boost state: supported & active\t", "no_turbo decides over boost"},
      {[](FixtureHost& h) { h.file("/sys/devices/system/cpu/cpufreq/boost", "1\n"); }, "cpu-tuning",
       "cpu-tuning\tPASS\tCPU boost state: supported & active\t", "generic boost switch"},
      {[](FixtureHost& h) { h.file("/sys/devices/system/cpu/online", "0-3\n"); }, "cpu-tuning",
       "cpu-tuning\tWARN\tCPU boost state: error: ParseError(\"Unable to retrieve boost state\")\t",
       "neither file"},
      {[](FixtureHost& h) { h.dir("/sys/devices/system/cpu/intel_pstate/no_turbo"); }, "cpu-tuning",
       "cpu-tuning\tWARN\tCPU boost state: error: CommandFailed { code: None, stderr: \"Is a directory (os error "
       "21)\" }\t",
       "no_turbo is a directory"},
  });
}

TEST_F(TuningHostTest, CephTunedAdmOnRockyLikeHost) {
  // Setup for a Rocky Linux host: it only writes /etc/os-release, so alone it provides neither
  // `which` nor tuned-adm.
  auto rocky = [](FixtureHost& h) {
    h.file("/etc/os-release", "NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n");
  };
  auto with_tuned = [rocky](const char* active, const char* profile_env) {
    return [rocky, active, profile_env](FixtureHost& h) {
      rocky(h);
      // The stub `which` resolves only tuned-adm; any other name prints nothing.
      h.tool("which", "[ \"$1\" = tuned-adm ] && echo /usr/sbin/tuned-adm");
      // tuned-adm exits 2 unless called with `active`; `active` arrives with an escaped `\n` that
      // the shell printf turns into a newline.
      h.tool("tuned-adm", std::string("[ \"$1\" = active ] || exit 2\nprintf '") + active + "'");
      // When CEPH_TUNED_PROFILE is unset, the expected profile is network-latency, as the first
      // and third cases show.
      if (profile_env != nullptr) h.env("CEPH_TUNED_PROFILE", profile_env);
    };
  };
  // "No current active profile." yields the active profile `unknown`, and the bare rocky host
  // reports the binary as not found.
  run_check_cases({
      {with_tuned("Current active profile: network-latency\\n", nullptr), "ceph-tuned-adm",
       "ceph-tuned-adm\tPASS\tActive tuned profile: `network-latency` (verification succeeded)\t", "default profile"},
      {with_tuned("Current active profile: network-latency\\n", "throughput-performance"), "ceph-tuned-adm",
       "ceph-tuned-adm\tWARN\tExpected tuned profile: `throughput-performance` but active profile is "
       "`network-latency`\tSet the correct profile with `sudo tuned-adm profile throughput-performance` and restart "
       "the tuned service.",
       "profile from the environment"},
      {with_tuned("No current active profile.\\n", nullptr), "ceph-tuned-adm",
       "ceph-tuned-adm\tWARN\tExpected tuned profile: `network-latency` but active profile is `unknown`\tSet the "
       "correct profile with `sudo tuned-adm profile network-latency` and restart the tuned service.",
       "no profile active"},
      {rocky, "ceph-tuned-adm",
       "ceph-tuned-adm\tWARN\ttuned\u2011adm binary not found\tInstall the `tuned` package (e.g., `yum install tuned` "
       "or `apt-get install tuned`).",
       "no which, no tuned-adm"},
  });
}

}  // namespace
}  // namespace corvane::testing
