/*
 * Tests the swap-off fix in three ways: the pure helpers by tables of inputs, plan_swap by facts
 * built by hand, and fix_swap on a FakePlatform. On that platform, swapon lists a shared device
 * list and each applied swapoff removes a device from it. After each plan is applied with
 * apply_on_fake, the check is probed again and must pass, which ties the planned commands and
 * fstab edit to what judge_swap reads. The refusal tests compare the exact messages, MiB figures
 * included.
 */
#include "fix/swap_fix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "plan_effects.h"
#include "text.h"

namespace corvane {
namespace {

// Each edited text is also given to parse_fstab_has_swap, so the edit must satisfy the check's own
// fstab parser, not only match the expected bytes.
TEST(SwapFixTest, CommentsOutSwapLinesOnly) {
  struct Case {
    std::string fstab;
    std::string edited;
  };
  const std::vector<Case> cases = {
      {"UUID=a / ext4 defaults 0 1\n/dev/sda2 none swap sw 0 0\n",
       "UUID=a / ext4 defaults 0 1\n#/dev/sda2 none swap sw 0 0\n"},
      // Line ends, blanks and tabs stay byte for byte.
      {"/dev/sda2 none swap sw 0 0\r\nUUID=b /srv xfs noatime 0 2\r\n",
       "#/dev/sda2 none swap sw 0 0\r\nUUID=b /srv xfs noatime 0 2\r\n"},
      {"  /dev/sdb1\tnone\tswap\tsw\t0 0\n\n", "#  /dev/sdb1\tnone\tswap\tsw\t0 0\n\n"},
      // A last line without a line end.
      {"/swapfile none swap sw 0 0", "#/swapfile none swap sw 0 0"},
      // Comments, blank lines and "swap" in another field are not swap lines.
      {"# /dev/sda2 none swap sw 0 0\n   \n/dev/swap /mnt ext4 defaults 0 0\n",
       "# /dev/sda2 none swap sw 0 0\n   \n/dev/swap /mnt ext4 defaults 0 0\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string edited = comment_out_swap_lines(c.fstab);
    EXPECT_EQ(edited, c.edited) << c.fstab;
    EXPECT_FALSE(parse_fstab_has_swap(edited)) << c.fstab;
  }
}

// "SwapFree" is absent because only "SwapFreeX" is present and names must match whole.
// "HugePages_Total" has no unit and is accepted. A value in "MB" and a non-number are rejected.
TEST(SwapFixTest, MeminfoFields) {
  const std::string meminfo =
      "MemTotal:       16318480 kB\nMemAvailable:    9876543 kB\nSwapTotal:             0 kB\n"
      "SwapFreeX:   12 kB\nHugePages_Total:       7\nBad:    x1 kB\nOdd:     5 MB\n";
  struct Case {
    std::string field;
    std::optional<std::uint64_t> kib;
  };
  const std::vector<Case> cases = {
      {"MemAvailable", 9876543}, {"SwapTotal", 0},        {"SwapFree", std::nullopt}, {"HugePages_Total", 7},
      {"Bad", std::nullopt},     {"Odd", std::nullopt},   {"Mem", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meminfo_kib(meminfo, c.field), c.kib) << c.field;
}

// A /proc/meminfo text holding the three fields plan_swap reads, all in kB.
std::string meminfo(std::uint64_t available, std::uint64_t total, std::uint64_t free) {
  return "MemTotal: 33554432 kB\nMemAvailable: " + std::to_string(available) + " kB\nSwapTotal: " +
         std::to_string(total) + " kB\nSwapFree: " + std::to_string(free) + " kB\n";
}

TEST(SwapFixTest, DecodesTheKernelsOctalEscapes) {
  struct Case {
    std::string shown;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/dev/sda2", "/dev/sda2"},
      {"/srv/swap\\040file", "/srv/swap file"},
      {"/srv/a\\011b\\012c\\134d", "/srv/a\tb\nc\\d"},
      {"\\040lead\\040", " lead "},
      // Not three octal digits, or more than a byte: left as it is.
      {"/srv/x\\04", "/srv/x\\04"},
      {"/srv/x\\08a", "/srv/x\\08a"},
      {"/srv/x\\400", "/srv/x\\400"},
      {"/srv/x\\", "/srv/x\\"},
      {"/srv/x\\\\040", "/srv/x\\ "},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_octal_escapes(c.shown), c.name) << c.shown;
}

// The kernel's escape of a swap name in /proc/swaps (and swapon's listing).
std::string kernel_escaped(const std::string& name) {
  // Only spaces are escaped, which covers the names these tests use.
  std::string out;
  for (char c : name) out += c == ' ' ? std::string("\\040") : std::string(1, c);
  return out;
}

// A host whose swapon lists what is active (its names escaped as the kernel
// prints them) and whose swapoff switches a device off by its real name.
struct SwapHost {
  // Shared so that the swapon program and the effects handler, each holding its own copy of the
  // pointer, read and change one list.
  std::shared_ptr<std::vector<std::string>> active = std::make_shared<std::vector<std::string>>();
  void install(FakePlatform& f) const {
    auto list = active;
    // swapon prints one escaped name per line, as the check reads them from a real host.
    f.add_program("swapon", [list](const std::vector<std::string>&) {
      std::vector<std::string> shown;
      for (const auto& name : *list) shown.push_back(kernel_escaped(name));
      return prints(join(shown, "\n"));
    });
  }
  FakeHostEffects effects() const {
    auto list = active;
    // Each applied RunCommand removes argv[1] from the list. Only the decoded name matches an
    // entry, so an undecoded name would leave the device active and the final check would fail.
    return {{}, [list](FakePlatform&, const RunCommand& r) {
              ASSERT_EQ(r.argv.size(), 2u);
              ASSERT_EQ(r.argv[0], "swapoff");
              list->erase(std::remove(list->begin(), list->end(), r.argv[1]), list->end());
            }};
  }
};

// The expected change when the shown name needs no escape, so the target and the command's name
// are equal.
Change swapoff(const std::string& device) {
  return {"switch swap off", device, "active", "off", RunCommand{{"swapoff", device}, {"swapon", device}}};
}

// The backup suffix is the one the plan must make of the fake clock's time.
Change fstab_edit(std::string before, std::string after, mode_t mode = 0644) {
  return {"comment out the swap lines (backup /etc/fstab.corvane-20250102-030405)", "/etc/fstab",
          "swap entry present", "swap lines commented out",
          InstallFile{"/etc/fstab", std::move(after), mode, std::move(before), "/etc/fstab.corvane-20250102-030405"}};
}

TEST(SwapFixTest, PlansWhatMakesTheCheckPass) {
  const std::string fstab = "UUID=a / ext4 defaults 0 1\n/dev/sda2 none swap sw 0 0\n";
  const std::string edited = "UUID=a / ext4 defaults 0 1\n#/dev/sda2 none swap sw 0 0\n";
  struct Case {
    const char* name;
    std::vector<std::string> active;
    std::optional<std::string> fstab;
    mode_t fstab_mode;
    std::vector<Change> changes;
  };
  const std::vector<Case> cases = {
      {"swap off", {}, "UUID=a / ext4 defaults 0 1\n", 0100644, {}},
      {"active and in fstab", {"/dev/sda2"}, fstab, 0100644, {swapoff("/dev/sda2"), fstab_edit(fstab, edited)}},
      {"two devices, fstab clean",
       {"/dev/sda2", "/swapfile"},
       "UUID=a / ext4 defaults 0 1\n",
       0100644,
       {swapoff("/dev/sda2"), swapoff("/swapfile")}},
      {"no fstab at all", {"/dev/zram0"}, std::nullopt, 0100644, {swapoff("/dev/zram0")}},
      // Shown as the check shows it, switched off by its real name.
      {"a swap file whose name holds a space",
       {"/srv/swap file"},
       std::nullopt,
       0100644,
       {{"switch swap off", "/srv/swap\\040file", "active", "off",
         RunCommand{{"swapoff", "/srv/swap file"}, {"swapon", "/srv/swap file"}}}}},
      // Only the fstab; its mode is kept.
      {"inactive but in fstab", {}, fstab, 0100600, {fstab_edit(fstab, edited, 0600)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    SwapHost host;
    *host.active = c.active;
    host.install(f);
    // 8 GiB available and 2 GiB of swap with 1 GiB free: 1048576 kB swapped needs 1415577 kB, so
    // no case here is refused for memory.
    f.add_file("/proc/meminfo", meminfo(8 * 1024 * 1024, 2 * 1024 * 1024, 1024 * 1024));
    // The modes carry the regular-file bits (0100644); the planned InstallFile must hold only the
    // permission bits, 0644 or 0600.
    if (c.fstab) f.add_file("/etc/fstab", *c.fstab, c.fstab_mode);
    ScopedPlatform scoped(f);
    CheckPlan plan = fix_swap();
    EXPECT_EQ(plan.check_id, "swap-off");
    // A case that plans changes is one the check warned about.
    EXPECT_EQ(plan.status, c.changes.empty() ? Status::PASS : Status::WARN);
    EXPECT_EQ(plan.changes, c.changes);
    EXPECT_FALSE(plan.manual);
    EXPECT_FALSE(plan.refused);
    // Applying the plan on the fake host and probing again shows that the changes make the check
    // pass.
    apply_on_fake(f, plan, host.effects());
    EXPECT_EQ(judge_swap(probe_swap()).status, Status::PASS);
  }
}

TEST(SwapFixTest, RefusesWhenMemoryCannotTakeTheSwap) {
  const SwapFacts active{{"/dev/sda2"}, true};
  // 831596 kB shows as 812 MiB. needed is 1176899 kB, which shows as 1150 MiB once rounded up,
  // while needed - 1 as free memory shows as 1149 MiB rounded down.
  const std::uint64_t swapped = 831596;  // 812 MiB of 2 GiB
  const std::uint64_t needed = swapped + swapped / 10 + 256 * 1024;
  struct Case {
    const char* name;
    std::optional<std::string> meminfo;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"plenty", meminfo(8 * 1024 * 1024, 2097148, 2097148 - swapped), std::nullopt},
      // The margin is part of what is needed: exactly enough passes, a kB less does not.
      {"exactly enough", meminfo(needed, 2097148, 2097148 - swapped), std::nullopt},
      {"a kB short", meminfo(needed - 1, 2097148, 2097148 - swapped),
       "swap in use 812 MiB, free memory 1149 MiB: switching swap off needs 1150 MiB (what is swapped out, a tenth "
       "more and 256 MiB)"},
      {"little free", meminfo(307200, 2097148, 2097148 - swapped),
       "swap in use 812 MiB, free memory 300 MiB: switching swap off needs 1150 MiB (what is swapped out, a tenth "
       "more and 256 MiB)"},
      // Nothing swapped out still needs the margin.
      {"idle swap, tight memory", meminfo(100 * 1024, 1024, 1024),
       "swap in use 0 MiB, free memory 100 MiB: switching swap off needs 256 MiB (what is swapped out, a tenth "
       "more and 256 MiB)"},
      {"no meminfo", std::nullopt,
       "cannot tell from /proc/meminfo (MemAvailable, SwapTotal, SwapFree) whether free memory can take what is "
       "swapped out"},
      {"field missing", "MemAvailable: 9999999 kB\nSwapTotal: 10 kB\n",
       "cannot tell from /proc/meminfo (MemAvailable, SwapTotal, SwapFree) whether free memory can take what is "
       "swapped out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fstab content holds a swap line, so a plan that is not refused has two changes: the
    // swapoff and the fstab edit.
    SwapFixFacts more{c.meminfo, {"/dev/sda2 none swap sw 0 0\n", std::nullopt}, 0644, false, UtcTime{1735787045, 0}};
    CheckPlan plan = plan_swap(active, more);
    EXPECT_EQ(plan.refused, c.refused);
    // A refusal changes nothing of the check, the fstab included.
    EXPECT_EQ(plan.changes.size(), c.refused ? 0u : 2u);
  }
}

TEST(SwapFixTest, FstabThatCannotBeEditedIsRefused) {
  // The fstab cannot be read, so the swapoff planned for the active device is dropped too, and the
  // read error becomes the refusal.
  SwapFixFacts more{meminfo(8 * 1024 * 1024, 0, 0), {std::nullopt, "cannot read /etc/fstab: denied"}, 0644, false,
                    UtcTime{}};
  CheckPlan plan = plan_swap({{"/dev/sda2"}, true}, more);
  EXPECT_EQ(plan.changes, std::vector<Change>{});
  EXPECT_EQ(plan.refused, "cannot read /etc/fstab: denied");

  // A link is not replaced by a file: its target is the operator's to edit.
  FakePlatform f;
  f.add_file("/etc/fstab.real", "/dev/sda2 none swap sw 0 0\n");
  // Through fix_swap, lstat sees the link, so the plan is refused and the file it points to is
  // left as it is.
  f.add_symlink("/etc/fstab", "/etc/fstab.real");
  f.add_file("/proc/meminfo", meminfo(8 * 1024 * 1024, 0, 0));
  ScopedPlatform scoped(f);
  plan = fix_swap();
  EXPECT_EQ(plan.changes, std::vector<Change>{});
  EXPECT_EQ(plan.refused, "/etc/fstab is a symbolic link: comment out its swap lines by hand");
}

}  // namespace
}  // namespace corvane
