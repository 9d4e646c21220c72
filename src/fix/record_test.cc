/*
 * Tests the record's JSON round trip, the strict parser's refusals, the size and encoding bounds
 * on reading, and that creating a record never replaces a file. sample() builds a record with
 * every action kind and every entry state, plus texts that need escaping. Each refusal case edits
 * one substring of the sample's rendering, so it breaks a single rule of the format.
 */
#include "fix/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

using ::testing::HasSubstr;

// A record with a change of every kind and every state, texts that need escaping.
FixRecord sample() {
  FixRecord r{"node1", "2025-01-02T03:04:05Z", {}};
  r.entries.push_back({"disk-io-scheduler",
                       Change{"set the I/O scheduler", "/sys/block/sda/queue/scheduler", "mq-deadline", "none",
                              WriteValue{"/sys/block/sda/queue/scheduler", "none", "mq-deadline"}},
                       std::nullopt, EntryState::Done, std::nullopt});
  // The content holds a quote, a backslash, a newline and a tab, and previous_mode 0600 must come
  // back as "0600".
  r.entries.push_back({"udev_write_cache_check",
                       Change{"install", "/etc/x.rules", "", "rule", InstallFile{"/etc/x.rules", "a\"b\\\n\tc\n", 0644,
                                                                              std::string("old\n"), "/etc/x.rules.bak"}},
                       std::optional<mode_t>(0600), EntryState::Planned, std::nullopt});
  // With no previous file and no backup, previous, previous_mode and backup are all written as
  // null.
  r.entries.push_back({"udev_write_cache_check",
                       Change{"install", "/etc/y", "", "", InstallFile{"/etc/y", "", 0755, std::nullopt, std::nullopt}},
                       std::nullopt, EntryState::Undone, std::nullopt});
  // A previous mode of 0 renders as "0000", and the error text holds a non-ASCII character.
  r.entries.push_back({"hugepages", Change{"set mode", "/etc/z", "0666", "0644", SetMode{"/etc/z", 04755, 0}},
                       std::nullopt, EntryState::Failed, std::string("cannot set: \u00e9")});
  r.entries.push_back({"ceph-tuned-adm",
                       Change{"activate", "tuned-adm", "balanced", "network-latency",
                              RunCommand{{"tuned-adm", "profile", "network-latency"}, {"tuned-adm", "off"}}},
                       std::nullopt, EntryState::Done, std::nullopt});
  // An empty undo list must survive the round trip as a command without an undo.
  r.entries.push_back({"ceph-tuned-adm",
                       Change{"run", "x", "", "", RunCommand{{"/usr/bin/x"}, {}}}, std::nullopt, EntryState::Done,
                       std::nullopt});
  return r;
}

TEST(FixRecord, ReadsBackWhatItWrites) {
  FixRecord r = sample();
  std::string text = render_record(r);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"corvane-fix record 1\","));
  auto back = parse_record(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  // A record with an empty host and no entries must round-trip too.
  FixRecord empty{"", "2025-01-02T03:04:05Z", {}};
  auto none = parse_record(render_record(empty));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, empty);
}

TEST(FixRecord, RefusesWhatIsNotAWholeRecordOfOurs) {
  const std::string good = render_record(sample());
  // Replaces the first occurrence only; a pattern not found fails the test instead of passing
  // silently.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // "755" fails by its length and "0789" by a non-octal digit. Renaming undo to undone is reported
  // as an unknown member, because unknown members are checked before missing ones.
  const std::vector<Case> cases = {
      {"empty", "", "not a JSON object"},
      {"an audit document", "{\"host\": \"node1\", \"results\": []}", "does not begin with its format"},
      {"another version", replaced("record 1", "record 2"), "format \"corvane-fix record 2\""},
      {"cut short", good.substr(0, good.size() / 2), "truncated"},
      {"cut before the end", good.substr(0, good.size() - 3), "truncated"},
      {"text after it", good + "{}", "text after the record"},
      {"an unknown member", replaced("\"host\"", "\"hosts\""), "unknown member \"hosts\""},
      {"a member missing", replaced("\"started\": \"2025-01-02T03:04:05Z\",", ""), "without \"started\""},
      {"an unknown check", replaced("\"hugepages\"", "\"reboot\""), "unknown check id"},
      {"an unknown state", replaced("\"failed\"", "\"maybe\""), "unknown state"},
      {"an unknown action", replaced("\"set-mode\"", "\"delete\""), "unknown kind"},
      {"a relative path", replaced("\"path\": \"/etc/z\"", "\"path\": \"etc/z\""), "relative path"},
      {"a bad mode", replaced("\"mode\": \"4755\"", "\"mode\": \"755\""), "no mode"},
      {"a mode out of range", replaced("\"mode\": \"4755\"", "\"mode\": \"0789\""), "no mode"},
      {"an action member too many", replaced("\"kind\": \"set-mode\",", "\"kind\": \"set-mode\", \"argv\": [],"),
       "with the member \"argv\""},
      {"an action member missing", replaced("\"undo\": [\n", "\"undone\": [\n"), "with the member"},
      {"a command without a program", replaced("\"/usr/bin/x\"", "\"\""), "without a program"},
      {"a text where a list goes", replaced("\"undo\": []", "\"undo\": \"x\""), "not a list"},
      {"a change without its undo data", replaced("\"previous_mode\": \"0600\",\n", ""), "without \"previous_mode\""},
  };
  for (const auto& c : cases) {
    auto r = parse_record(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.name;
  }
}

TEST(FixRecord, ReadingIsBounded) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  std::string big = render_record(sample());
  // The spaces go just before the closing brace and newline, so the text stays valid JSON and only
  // its size can cause the refusal.
  big.insert(big.size() - 2, std::string(kRecordLimit, ' '));
  fake.add_file("/work/big.json", big);
  fake.add_file("/work/bytes.json", "\xff\xfe");
  fake.add_file("/work/good.json", render_record(sample()));
  auto too_large = read_record("/work/big.json");
  ASSERT_FALSE(too_large);
  EXPECT_THAT(too_large.error().message, HasSubstr("larger than a fix record can be"));
  auto not_text = read_record("/work/bytes.json");
  ASSERT_FALSE(not_text);
  EXPECT_THAT(not_text.error().message, HasSubstr("not valid UTF-8"));
  auto missing = read_record("/work/none.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("/work/none.json"));
  auto good = read_record("/work/good.json");
  ASSERT_TRUE(good) << good.error().message;
}

// An existing file, and a link to it, must both be refused, with the target's content left
// unchanged.
TEST(FixRecord, ANewRecordNeverReplacesAFile) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  fake.add_file("/work/fix.json", "mine\n");
  auto made = create_record("/work/fix.json", sample());
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().message, HasSubstr("cannot create the record /work/fix.json"));
  EXPECT_EQ(fake.content("/work/fix.json"), "mine\n");
  fake.add_symlink("/work/link.json", "/work/fix.json");
  EXPECT_FALSE(create_record("/work/link.json", sample()));
  EXPECT_EQ(fake.content("/work/fix.json"), "mine\n");
}

}  // namespace
}  // namespace corvane
