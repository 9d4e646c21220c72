/*
 * Runs the expected-host list parser on accepted and refused texts, and add_missing_hosts on a set
 * with audited runs, a dropped run and a list that repeats names out of order.
 */
#include "report/input/expected_hosts.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

TEST(ExpectedHosts, ListsOneNamePerLine) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"n1", {"n1"}},
      {"n1\n", {"n1"}},
      {"n1\nn2\n", {"n1", "n2"}},
      {"n1\r\nn2\r\n", {"n1", "n2"}},
      {"b\na\nb\n", {"b", "a", "b"}},
      {"a%2Fb\nst\xC3\xB8r\n", {"a%2Fb", "st\xC3\xB8r"}},
      {" n1 \n", {" n1 "}},
  };
  // Names are kept byte for byte: no trimming, no removal of repeats, list order kept, and a CR LF
  // end loses only its CR.
  for (const auto& c : cases) {
    auto got = parse_expected_hosts(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << describe("hosts", got.error());
    EXPECT_EQ(*got, c.names) << c.text;
  }
}

TEST(ExpectedHosts, RefusesWhatNamesNoHost) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"\n", "hosts: line 1 (byte 0): an empty line names no host"},
      {"n1\n\nn2\n", "hosts: line 2 (byte 3): an empty line names no host"},
      {"n1\n\r\n", "hosts: line 2 (byte 3): an empty line names no host"},
      {"n1\nn\xFF\n", "hosts: line 2 (byte 3): invalid UTF-8"},
      {std::string(254, 'a') + "\n", "hosts: line 1 (byte 0): host name longer than 253 bytes"},
  };
  // Each message gives the offset where its line starts: in "n1\nn\xFF\n" the bad byte is at 4,
  // but the message says byte 3.
  for (const auto& c : cases) {
    auto got = parse_expected_hosts(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(describe("hosts", got.error()), c.message);
  }
  // 253 bytes with no line end is accepted, which makes the limit inclusive against the 254-byte
  // refusal above.
  EXPECT_TRUE(parse_expected_hosts(std::string(253, 'a')).ok()) << "a host name's full length";
}

// An audited run has no error and a file of its own, so it can be told apart from an added row,
// whose file is the list.
HostRun audited(const std::string& host) {
  HostRun run;
  run.host = host;
  run.source.file = "/run/" + host + ".json";
  return run;
}

TEST(ExpectedHosts, AHostNoInputNamesIsNotAudited) {
  RunSet set;
  set.runs = {audited("b"), audited("d")};
  // A host whose runs were all dropped still has its row.
  set.dropped.push_back(DroppedRun{"d", "/old/d.json", "/run/d.json", false});
  // The list repeats c and is out of order; a and c are new, while b and d already have runs.
  add_missing_hosts(set, {"d", "c", "a", "b", "c"}, "/run/.hosts", UtcTime{1700000000, 0});
  std::vector<std::string> hosts;
  for (const auto& r : set.runs) hosts.push_back(r.host);
  EXPECT_EQ(hosts, (std::vector<std::string>{"a", "b", "c", "d"})) << "each once, sorted";
  for (const auto& r : set.runs) {
    if (r.host == "a" || r.host == "c") {
      ASSERT_TRUE(r.error) << r.host;
      EXPECT_EQ(r.error->stage, "missing");
      EXPECT_EQ(r.error->reason, "no result collected");
      EXPECT_EQ(r.source.file, "/run/.hosts");
      EXPECT_EQ(r.source.collected.seconds, 1700000000);
      EXPECT_TRUE(r.results.empty());
    } else {
      EXPECT_FALSE(r.error) << r.host << " keeps its own run";
      EXPECT_EQ(r.source.file, "/run/" + r.host + ".json");
    }
  }
}

}  // namespace
}  // namespace corvane::report
