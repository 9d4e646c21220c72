/*
 * Tests parse_waivers on good and bad files, comparing errors as describe() renders them for a
 * file named w.yaml, and tests waiver_covers on host globs and status bounds.
 */
#include "report/input/waivers.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

TEST(Waivers, ParsesListsWithDefaults) {
  // The first entry follows a comment line; the second omits hosts and quotes its date, so both
  // the defaults and quoted scalars are exercised.
  auto got = parse_waivers(
      "# booked with the vendor\n"
      "- check: hba-firmware\n"
      "  hosts: \"stor[12]\"\n"
      "  reason: firmware update booked for March\n"
      "  expires: 2025-03-31\n"
      "- check: swap-off\n"
      "  reason: 'kdump needs swap: see TICKET-12'\n"
      "  expires: \"2024-02-29\"\n");
  ASSERT_TRUE(got.ok()) << describe("w.yaml", got.error());
  ASSERT_EQ(got->size(), 2u);
  const Waiver& a = (*got)[0];
  EXPECT_EQ(a.check, "hba-firmware");
  EXPECT_EQ(a.hosts, "stor[12]");
  EXPECT_EQ(a.reason, "firmware update booked for March");
  EXPECT_EQ(a.expires, "2025-03-31");
  EXPECT_EQ(a.expires_at, 1743465600) << "valid through 2025-03-31 UTC, expired from 2025-04-01T00:00Z";
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ((*got)[1].hosts, "*");
  EXPECT_EQ((*got)[1].expires_at, 1709251200) << "leap day";
  // A map whose "waivers" key holds the list, written in flow style.
  auto wrapped = parse_waivers("waivers:\n  - {check: x, reason: r, expires: 2030-01-01}\n");
  ASSERT_TRUE(wrapped.ok());
  EXPECT_EQ(wrapped->size(), 1u);
  // Empty text loads as null and yields an empty list, not an error.
  auto empty = parse_waivers("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Waivers, BadFiles) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"- check: x\n  expires: 2030-01-01\n", "w.yaml: line 1 (byte 2): waiver without \"reason\""},
      {"- check: x\n  reason: r\n", "w.yaml: line 1 (byte 2): waiver without \"expires\""},
      {"- reason: r\n  expires: 2030-01-01\n", "w.yaml: line 1 (byte 2): waiver without \"check\""},
      {"- check: x\n  reason: r\n  expires: 2030-02-30\n",
       "w.yaml: line 3 (byte 34): waiver \"expires\" is not a date YYYY-MM-DD: '2030-02-30'"},
      {"- check: x\n  reason: r\n  expires: 30.1.2030\n",
       "w.yaml: line 3 (byte 34): waiver \"expires\" is not a date YYYY-MM-DD: '30.1.2030'"},
      {"- check: x\n  reason: r\n  expire: 2030-01-01\n", "w.yaml: line 3 (byte 25): unknown waiver key 'expire'"},
      {"- check: [a, b]\n  reason: r\n  expires: 2030-01-01\n", "w.yaml: line 1 (byte 9): waiver \"check\" is not a text"},
      {"check: x\n", "w.yaml: line 1 (byte 0): expected a list of waivers"},
      {"- just a text\n", "w.yaml: line 1 (byte 2): waiver is not a map of check, hosts, reason, expires, status"},
      {"- check: x\n  hosts: ''\n  reason: r\n  expires: 2030-01-01\n",
       "w.yaml: line 2 (byte 20): waiver with an empty \"hosts\" pattern"},
      {"- check: x\n  reason: r\n  reason: s\n  expires: 2030-01-01\n",
       "w.yaml: line 3 (byte 25): waiver key 'reason' given twice"},
      {"- check: x\n  reason: r\n  status: PASS\n  expires: 2030-01-01\n",
       "w.yaml: line 3 (byte 33): waiver \"status\" is FAIL or WARN, not 'PASS'"},
      {"- check: x\n  reason: &r long text\n  expires: 2030-01-01\n- check: y\n  reason: *r\n  expires: 2030-01-01\n",
       "w.yaml: line 5 (byte 77): aliases are not allowed in a waiver file"},
      {"- check: x\n  reason: r\xff\n  expires: 2030-01-01\n", "w.yaml: line 2 (byte 22): not valid UTF-8"},
      {std::string(kMaxWaiverBytes + 1, '#'), "w.yaml: larger than 1 MiB"},
      {"-\n, es: 2025-", "w.yaml: line 2 (byte 2): waiver is not a map of check, hosts, reason, expires, status"},  // once made the alias scan loop for ever
      {"- check: x\n  reason: [unclosed\n", "w.yaml: line 3 (byte 31): end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    // Traces the input text so a failing case can be told apart.
    SCOPED_TRACE(c.text);
    auto got = parse_waivers(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(describe("w.yaml", got.error()), c.message);
  }
}

TEST(Waivers, HostsAreShellGlobs) {
  // waiver_covers reads only check, hosts and status, so the numeric fields here have no effect.
  Waiver w{"hba-firmware", "stor[12].*", "r", "2030-01-01", 0, 1, std::nullopt};
  EXPECT_TRUE(waiver_covers(w, "hba-firmware", "stor1.lab", Status::FAIL));
  EXPECT_FALSE(waiver_covers(w, "hba-firmware", "stor3.lab", Status::FAIL));
  EXPECT_FALSE(waiver_covers(w, "swap-off", "stor1.lab", Status::FAIL));
  Waiver any{"hba-firmware", "*", "r", "2030-01-01", 0, 1, std::nullopt};
  // "*" matches any host, and a waiver without a status covers a WARN.
  EXPECT_TRUE(waiver_covers(any, "hba-firmware", "anything", Status::WARN));
}

TEST(Waivers, AStatusBoundsWhatIsWaived) {
  auto got = parse_waivers("- {check: disk-io-scheduler, reason: r, expires: 2030-01-01, status: WARN}\n");
  ASSERT_TRUE(got.ok()) << describe("w.yaml", got.error());
  const Waiver& w = got->front();
  EXPECT_EQ(w.status, Status::WARN);
  // The bound is inclusive: a WARN waiver covers a WARN result.
  EXPECT_TRUE(waiver_covers(w, "disk-io-scheduler", "n1", Status::WARN));
  EXPECT_FALSE(waiver_covers(w, "disk-io-scheduler", "n1", Status::FAIL)) << "a WARN turned FAIL shows again";
}

}  // namespace
}  // namespace corvane::report
