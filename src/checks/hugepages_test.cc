/*
 * Tests the hugepages check at three levels: the count parser alone, full runs against a fake
 * platform holding the environment variable and the kernel file, and the judge on hand-built
 * facts. Expected texts are kept as constants so outputs and suggestions are compared exactly.
 */
#include "checks/hugepages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "fake_platform.h"

namespace corvane {
namespace {

const std::string kNotConfigured = "Desired hugepages not configured";
const std::string kSetTip = "Set the env var `DESIRED_HUGEPAGES` to the number you require.";
const std::string kNrPath = "/proc/sys/vm/nr_hugepages";

// Builds the FAIL suggestion from the target written as text, so targets as large as UINT64_MAX
// can be spelled out in full.
std::string increase_tip(const std::string& n) {
  return "Increase hugepages: `echo " + n + " > /proc/sys/vm/nr_hugepages && sysctl -p`";
}

TEST(HugepagesParse, Count) {
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  // Text is fed raw with no trimming; anything but one optional plus and ASCII digits fitting in
  // 64 bits gives 0, which cannot be told apart from a real "0".
  const std::vector<Case> cases = {
      {"1024", 1024},
      {"+64", 64},  // one leading plus allowed
      {"0", 0},
      {"007", 7},  // leading zeros are digits
      {"18446744073709551615", UINT64_MAX},  // largest 64-bit value
      {"18446744073709551616", 0},            // one past it
      {"99999999999999999999", 0},            // 20 digits, far out of range
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"-1", 0},
      {"++1", 0},
      {" 1024", 0},  // not trimmed
      {"1024 ", 0},
      {"1024\n", 0},
      {"1_024", 0},
      {"0x400", 0},
      {"1e3", 0},
      {"\xEF\xBC\x91", 0},  // FULLWIDTH DIGIT ONE is not a decimal digit here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hugepage_count(c.text), c.want) << "'" << c.text << "'";
}

// Unlike parse_hugepage_count, surrounding spaces, CR and LF are stripped, but signs and
// non-digits still yield 0.
TEST(HugepagesParse, NrHugepagesIsTrimmed) {
  EXPECT_EQ(parse_nr_hugepages("512\n"), 512u);
  EXPECT_EQ(parse_nr_hugepages("  2048 \r\n"), 2048u);
  EXPECT_EQ(parse_nr_hugepages(""), 0u);
  EXPECT_EQ(parse_nr_hugepages("-5\n"), 0u);
  EXPECT_EQ(parse_nr_hugepages("garbage\n"), 0u);
}

TEST(HugepagesCheck, Decisions) {
  // Selects how the fake presents /proc/sys/vm/nr_hugepages: a file whose content is nr, absent, a
  // directory, or failing with a permission error.
  enum class Kernel { Text, Missing, Directory, Unreadable };
  struct Case {
    const char* name;
    std::optional<std::string> env;  // nullopt: unset
    // The variable is set, yet desired_hugepages still gives 0, as the expected WARN in the "not
    // unicode" case shows.
    bool env_not_unicode;
    Kernel kernel;
    std::string nr;  // file content when Kernel::Text
    Status status;
    std::string output;
    std::string suggestion;
  };
  // The first groups show WARN wins over any kernel value; the rest cover PASS at and above the
  // target, and FAIL when fewer are allocated, with every unusable kernel value counting as 0.
  const std::vector<Case> cases = {
      // No target: WARN whatever the kernel holds.
      {"unset", std::nullopt, false, Kernel::Text, "1024\n", Status::WARN, kNotConfigured, kSetTip},
      {"zero", "0", false, Kernel::Text, "1024\n", Status::WARN, kNotConfigured, kSetTip},
      {"empty", "", false, Kernel::Text, "0\n", Status::WARN, kNotConfigured, kSetTip},
      {"not unicode", "1024", true, Kernel::Text, "0\n", Status::WARN, kNotConfigured, kSetTip},
      // Values that are not plain counts are the same as unset.
      {"trailing space", "1024 ", false, Kernel::Text, "0\n", Status::WARN, kNotConfigured, kSetTip},
      {"trailing newline", "1024\n", false, Kernel::Text, "0\n", Status::WARN, kNotConfigured, kSetTip},
      {"negative", "-1024", false, Kernel::Text, "0\n", Status::WARN, kNotConfigured, kSetTip},
      {"overflow", "99999999999999999999", false, Kernel::Text, "0\n", Status::WARN, kNotConfigured,
       kSetTip},
      // Exactly met.
      {"met", "1024", false, Kernel::Text, "1024\n", Status::PASS, "Hugepages allocated: 1024/1024",
       ""},
      // More than required is still fine.
      {"exceeded", "1024", false, Kernel::Text, "2048\n", Status::PASS,
       "Hugepages allocated: 2048/1024", ""},
      {"plus sign", "+64", false, Kernel::Text, "64\n", Status::PASS, "Hugepages allocated: 64/64", ""},
      // Too few.
      {"short", "1024", false, Kernel::Text, "512\n", Status::FAIL,
       "Only 512 hugepages allocated, 1024 required", increase_tip("1024")},
      // Largest target prints in full.
      {"max target", "18446744073709551615", false, Kernel::Text, "0\n", Status::FAIL,
       "Only 0 hugepages allocated, 18446744073709551615 required",
       increase_tip("18446744073709551615")},
      // Kernel value that cannot be used counts as 0.
      {"kernel missing", "16", false, Kernel::Missing, "", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
      {"kernel empty", "16", false, Kernel::Text, "", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
      {"kernel garbage", "16", false, Kernel::Text, "lots\n", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
      {"kernel not utf8", "16", false, Kernel::Text, "\xff\xfe\n", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
      {"kernel directory", "16", false, Kernel::Directory, "", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
      {"kernel unreadable", "16", false, Kernel::Unreadable, "", Status::FAIL,
       "Only 0 hugepages allocated, 16 required", increase_tip("16")},
  };
  for (const auto& c : cases) {
    // A fresh fake per case keeps files_read and commands_run from carrying over between cases.
    FakePlatform fp;
    if (c.env) fp.set_env("DESIRED_HUGEPAGES", *c.env, c.env_not_unicode);
    switch (c.kernel) {
      case Kernel::Text:
        fp.add_file(kNrPath, c.nr);
        break;
      case Kernel::Missing:
        break;
      case Kernel::Directory:
        fp.add_dir(kNrPath);
        break;
      case Kernel::Unreadable:
        fp.add_unreadable(kNrPath, EACCES);
        break;
    }
    // Created only after the fake is filled, and kept alive across the run below.
    ScopedPlatform scope(fp);

    CheckResult r = HugepagesCheck().run();

    EXPECT_EQ(r.check_id, "hugepages") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.suggestion, c.suggestion) << c.name;
    // The kernel value is probed even when no target is set.
    EXPECT_EQ(std::count(fp.files_read.begin(), fp.files_read.end(), kNrPath), 1) << c.name;
    // The check reads only files and environment, so any command recorded here would be
    // unexpected.
    EXPECT_TRUE(fp.commands_run.empty()) << c.name;
  }
}

TEST(HugepagesCheck, JudgeAtTheBoundaries) {
  struct Case {
    HugepageFacts facts;
    Verdict expected;
  };
  // Cases sit on each side of the boundary: one below the target fails, equal and above pass, and
  // a zero target warns even with pages reserved.
  const std::vector<Case> cases = {
      {{0, 512}, {Status::WARN, "Desired hugepages not configured",
                  "Set the env var `DESIRED_HUGEPAGES` to the number you require."}},
      {{512, 511}, {Status::FAIL, "Only 511 hugepages allocated, 512 required",
                    "Increase hugepages: `echo 512 > /proc/sys/vm/nr_hugepages && sysctl -p`"}},
      {{512, 512}, {Status::PASS, "Hugepages allocated: 512/512", ""}},
      {{512, 1024}, {Status::PASS, "Hugepages allocated: 1024/512", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_hugepages(c.facts), c.expected) << c.facts.desired << " " << c.facts.allocated;
}

}  // namespace
}  // namespace corvane
