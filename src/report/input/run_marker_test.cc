/*
 * Tests the marker parser on good and bad texts, then runs read_inputs over a FakePlatform to show
 * how an interrupted run directory's listed hosts become rows and how an unusable marker still
 * marks the run incomplete. The parser cases check only message text; the read cases check rows,
 * the incomplete list and its problem strings.
 */
#include "report/input/run_marker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "fake_platform.h"
#include "report/input/read_inputs.h"

namespace corvane::report {
namespace {

// Builds a marker with a trailing newline; the default start is the instant the tests expect as
// UtcTime{1738314902, 0}.
std::string marker(const std::string& hosts, const std::string& started = "2025-01-31T09:15:02Z") {
  return "{\"started\": \"" + started + "\", \"hosts\": [" + hosts + "]}\n";
}

TEST(RunMarker, ReadsTheStartAndHostsAndRefusesAnythingElse) {
  // "stor 2" shows a host name is bounded in bytes only, not checked for spaces.
  auto good = parse_run_marker(marker("\"stor1\", \"stor 2\""));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->started, (UtcTime{1738314902, 0}));
  EXPECT_EQ(good->hosts, (std::vector<std::string>{"stor1", "stor 2"}));
  // Members in any order, an unknown member of any shape and an empty hosts array are all
  // accepted.
  auto later = parse_run_marker("{\"written_by\": {\"x\": [1]}, \"hosts\": [], \"started\": \"2025-01-31T09:15:02Z\"}");
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(later->hosts.empty());

  struct Case {
    std::string what, text, message;
  };
  const Case bad[] = {
      {"empty", "", "not a JSON object"},
      {"array", "[]", "not a JSON object"},
      {"no start", "{\"hosts\": []}", "no \"started\""},
      {"no hosts", "{\"started\": \"2025-01-31T09:15:02Z\"}", "no \"hosts\""},
      {"local time", marker("", "2025-01-31T09:15:02+01:00"), "\"started\" must be an RFC 3339 UTC time"},
      {"hosts a string", "{\"started\": \"2025-01-31T09:15:02Z\", \"hosts\": \"stor1\"}",
       "\"hosts\" must be an array of host names"},
      {"a host a number", marker("\"stor1\", 2"), "\"hosts\" must be an array of host names"},
      {"empty name", marker("\"\""), "a host name must be 1 to 253 bytes"},
      {"long name", marker("\"" + std::string(254, 'x') + "\""), "a host name must be 1 to 253 bytes"},
      {"second object", marker("") + "{}", "text after the marker's object"},
      {"truncated", "{\"started\": \"2025-01-31T09:15:02Z\", \"hosts\": [\"st", ""},
      {"invalid UTF-8", marker("\"st\xff\""), "not valid UTF-8"},
      {"oversized", marker("") + std::string(kMaxRunMarkerBytes, ' '), "larger than 16777216 bytes"},
  };
  for (const auto& c : bad) {
    auto got = parse_run_marker(c.text);
    ASSERT_FALSE(got) << c.what;
    // An empty expected message checks only that the text is refused, as for the truncated case
    // whose message comes from the JSON reader.
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message, c.message) << c.what;
    }
  }
}

// kDoc has no host member, so its host comes from the name of the file that holds it.
const std::string kDoc =
    "{\"timestamp\": \"2025-01-31T09:15:02Z\", \"results\": [{\"check_id\": \"swap-off\", \"status\": \"PASS\", "
    "\"output\": \"o\", \"suggestion\": \"\", \"timestamp\": \"2025-01-31T09:15:02Z\", \"origin_host\": null}]}\n";
const std::string kRecord = "{\"host\": \"stor2\", \"stage\": \"unreachable\", \"error\": \"no route\", "
                            "\"time\": \"2025-01-31T09:15:09Z\"}\n";
const std::string kRun = "/results/20250131T091502Z";
// Named one hour after kRun, so a host found in both takes this run's document.
const std::string kRerun = "/results/20250131T101502Z";

// "host=stage" for each run read, "host=ok" for an audited one.
std::string rows(const ReadOutcome& got) {
  std::string out;
  for (const auto& r : got.set.runs) out += r.host + "=" + (r.error ? r.error->stage : "ok") + " ";
  return out;
}

// An interrupted run lists hosts it holds nothing of: they are not audited
// (never absent); a host with a document or an error record of the run
// keeps it; a newer run of another input wins over the interrupted row.
TEST(RunMarker, AnInterruptedRunsHostsAreNotAuditedUntilANewerRunHasThem) {
  FakePlatform fake;
  // The marker lists four hosts, but the directory holds a document for stor1 and an error record
  // for stor2 only.
  fake.add_dir(kRun, {".incomplete", "stor1.json", "stor2.error.json"});
  fake.add_file(kRun + "/.incomplete", marker("\"stor1\", \"stor2\", \"stor3\", \"stor4\""));
  fake.add_file(kRun + "/stor1.json", kDoc);
  fake.add_file(kRun + "/stor2.error.json", kRecord);
  fake.add_dir(kRerun, {"stor3.json"});
  fake.add_file(kRerun + "/stor3.json", kDoc);
  ScopedPlatform scope(fake);

  ReadOutcome alone = read_inputs({kRun}, std::nullopt, false);
  EXPECT_TRUE(alone.errors.empty());
  // stor3 and stor4 become missing rows with kInterruptedReason, dated by the marker's start
  // rather than by any file.
  EXPECT_EQ(rows(alone), "stor1=ok stor2=unreachable stor3=missing stor4=missing ");
  ASSERT_EQ(alone.set.incomplete.size(), 1u);
  EXPECT_EQ(alone.set.incomplete[0].marker, kRun + "/.incomplete");
  EXPECT_EQ(alone.set.incomplete[0].hosts, 4u);
  EXPECT_FALSE(alone.set.incomplete[0].problem);
  EXPECT_EQ(alone.set.runs[2].error->reason, kInterruptedReason);
  EXPECT_EQ(alone.set.runs[2].source.collected, (UtcTime{1738314902, 0}));

  ReadOutcome both = read_inputs({kRun, kRerun}, std::nullopt, false);
  // kRerun's stor3 document replaces the missing row, yet the interrupted run still counts once in
  // incomplete.
  EXPECT_EQ(rows(both), "stor1=ok stor2=unreachable stor3=ok stor4=missing ");
  EXPECT_EQ(both.set.runs[2].source.file, kRerun + "/stor3.json");
  EXPECT_EQ(both.set.incomplete.size(), 1u);

  // A complete run directory is as it was: no marker, nothing incomplete.
  ReadOutcome complete = read_inputs({kRerun}, std::nullopt, false);
  EXPECT_EQ(rows(complete), "stor3=ok ");
  EXPECT_TRUE(complete.set.incomplete.empty());
}

// A marker that is not the collector's (a link, unreadable, too large, not
// its JSON) cannot say which hosts the run lacks: the run counts as
// incomplete all the same, with the reason, and its documents are read.
TEST(RunMarker, AMarkerThatIsNotOursStillLeavesTheRunIncomplete) {
  struct Case {
    std::string what;
    std::function<void(FakePlatform&, const std::string&)> make;
    std::string problem;
  };
  // Problems from a parse carry "(at byte N)"; the oversized text comes from read_error, not from
  // the parser's own "larger than 16777216 bytes".
  const Case cases[] = {
      {"bad JSON", [](FakePlatform& f, const std::string& p) { f.add_file(p, "{\"started\": "); },
       "truncated JSON document (at byte 12)"},
      {"not its JSON", [](FakePlatform& f, const std::string& p) { f.add_file(p, "{\"hosts\": []}"); },
       "no \"started\" (at byte 0)"},
      {"oversized", [](FakePlatform& f, const std::string& p) { f.add_file(p, std::string(kMaxRunMarkerBytes + 1, ' ')); },
       "larger than 16 MiB"},
      {"symbolic link", [](FakePlatform& f, const std::string& p) {
         // The link points at a well-formed marker and is still refused, since lstat sees the link
         // itself.
         f.add_file("/etc/other", marker(""));
         f.add_symlink(p, "/etc/other");
       }, "not a regular file"},
      {"unreadable", [](FakePlatform& f, const std::string& p) { f.add_unreadable(p, EACCES); },
       "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, so no file of one case leaks into the next.
    FakePlatform fake;
    const std::string path = kRun + "/.incomplete";
    fake.add_dir(kRun, {".incomplete", "stor1.json"});
    c.make(fake, path);
    fake.add_file(kRun + "/stor1.json", kDoc);
    ScopedPlatform scope(fake);
    ReadOutcome got = read_inputs({kRun}, std::nullopt, false);
    EXPECT_TRUE(got.errors.empty()) << c.what;
    // stor1's document is read and shown whatever is wrong with the marker, and no host of the
    // marker appears since none could be read.
    EXPECT_EQ(rows(got), "stor1=ok ") << c.what;
    ASSERT_EQ(got.set.incomplete.size(), 1u) << c.what;
    EXPECT_EQ(got.set.incomplete[0].problem.value_or("none"), c.problem) << c.what;
  }
}

}  // namespace
}  // namespace corvane::report
