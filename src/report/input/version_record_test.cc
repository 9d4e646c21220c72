/*
 * Tests parse_version_record on texts it must accept and refuse, then runs read_inputs against a
 * FakePlatform made current by ScopedPlatform. These tests check how a directory's
 * .audit-version.json is applied to the documents beside it. Each test fills the fake with
 * directories and files before opening the scope. It then checks the runs, errors and read paths
 * that come back.
 */
#include "report/input/version_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "fake_platform.h"
#include "report/input/read_inputs.h"

namespace corvane::report {
namespace {

// Sixty-four lowercase hex digits, a digest the parser accepts, so each refused case fails only
// for the field under test.
const std::string kDigest(64, 'a');

// Pastes version and digest into the JSON text unescaped, so a backslash sequence in the argument
// reaches the parser as a JSON escape; the control-character and newline cases rely on this.
std::string record(const std::string& version, const std::string& digest = kDigest) {
  return "{\"version\": \"" + version + "\", \"sha256\": \"" + digest + "\"}\n";
}

TEST(VersionRecord, ReadsTheVersionAndDigestAndRefusesAnythingElse) {
  auto good = parse_version_record(record("2.2.0 (git:7f97590)"));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->version, "2.2.0 (git:7f97590)");
  EXPECT_EQ(good->sha256, kDigest);
  // An extra member and a different member order do not stop the record being read.
  auto more = parse_version_record("{\"written\": 1, \"sha256\": \"" + kDigest + "\", \"version\": \"2.2.0\"}");
  ASSERT_TRUE(more) << more.error().message;
  EXPECT_EQ(more->version, "2.2.0");

  struct Case {
    std::string what, text, message;
  };
  const Case bad[] = {
      {"empty", "", "not a JSON object"},
      {"array", "[]", "not a JSON object"},
      {"no version", "{\"sha256\": \"" + kDigest + "\"}", "no \"version\""},
      {"no digest", "{\"version\": \"2.2.0\"}", "no \"sha256\""},
      {"empty version", record(""), "\"version\" must be 1 to 64 bytes of text"},
      {"long version", record(std::string(65, 'v')), "\"version\" must be 1 to 64 bytes of text"},
      {"control character", record("2.2.0\\u001b[2J"), "\"version\" must be 1 to 64 bytes of text"},
      {"newline", record("2.2.0\\nFAIL"), "\"version\" must be 1 to 64 bytes of text"},
      {"short digest", record("2.2.0", std::string(63, 'a')), "\"sha256\" must be 64 lowercase hexadecimal digits"},
      {"upper-case digest", record("2.2.0", std::string(64, 'A')),
       "\"sha256\" must be 64 lowercase hexadecimal digits"},
      {"number as version", "{\"version\": 2, \"sha256\": \"" + kDigest + "\"}", ""},
      {"second object", record("2.2.0") + "{}", "text after the record's object"},
      {"twice the key", "{\"version\": \"1\", \"version\": \"2\", \"sha256\": \"" + kDigest + "\"}", ""},
      {"invalid UTF-8", record("2.2\xff"), "not valid UTF-8"},
      {"oversized", record(std::string(kMaxVersionRecordBytes, ' ')), "larger than 4096 bytes"},
  };
  // An empty expected message checks only that the text is refused, as for a numeric version or a
  // repeated key.
  for (const auto& c : bad) {
    auto got = parse_version_record(c.text);
    ASSERT_FALSE(got) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message, c.message) << c.what;
    }
  }
}

// A headerless JSON document whose origin_host is null, so its run takes the file stem as host and
// has no version of its own.
const std::string kJsonDoc =
    "{\"timestamp\": \"2025-01-31T09:15:02Z\", \"results\": [{\"check_id\": \"swap-off\", \"status\": \"PASS\", "
    "\"output\": \"o\", \"suggestion\": \"\", \"timestamp\": \"2025-01-31T09:15:02Z\", \"origin_host\": null}]}\n";
// A header line carrying its own version, then one tab-separated row.
const std::string kTsvDoc =
    "# Audit run @ 2025-01-31T09:15:02+00:00 | version: 2.1.1 (git:1234567)\nswap-off\tPASS\tswap\t\n";
const std::string kRun = "/results/20250131T091502Z";

// Joins each run as host=version with a trailing space, writing none where no version was set, in
// the order read_inputs returns the runs.
std::string versions(const ReadOutcome& got) {
  std::string out;
  for (const auto& r : got.set.runs) out += r.host + "=" + r.source.version.value_or("none") + " ";
  return out;
}

// The record speaks for the documents of its own directory that give no
// version; a header's version is the document's own and stays.
TEST(VersionRecord, GivesTheRunsOfItsDirectoryTheirVersion) {
  // Only kRun holds .audit-version.json, so stor3 under /elsewhere must stay without a version.
  FakePlatform fake;
  fake.add_dir(kRun, {".audit-version.json", "stor1.json", "stor2.tsv"});
  fake.add_file(kRun + "/.audit-version.json", record("2.2.0 (git:7f97590)"));
  fake.add_file(kRun + "/stor1.json", kJsonDoc);
  fake.add_file(kRun + "/stor2.tsv", kTsvDoc);
  fake.add_dir("/elsewhere", {"stor3.json"});
  fake.add_file("/elsewhere/stor3.json", kJsonDoc);
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({kRun, "/elsewhere"}, std::nullopt, false);
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_EQ(versions(got), "stor1=2.2.0 (git:7f97590) stor2=2.1.1 (git:1234567) stor3=none ");
  // The record is read once for its directory, not once for each document beside it.
  EXPECT_EQ(std::count(fake.files_read.begin(), fake.files_read.end(), kRun + "/.audit-version.json"), 1);
}

// A record that cannot be used is bad input of the record, named with its
// path; the documents beside it are read all the same, without a version.
TEST(VersionRecord, ABadRecordIsBadInputOfTheRecordAndHidesNoRun) {
  struct Case {
    std::string what;
    // Puts whatever the case needs at the record's path before the documents are added.
    std::function<void(FakePlatform&, const std::string&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"bad JSON", [](FakePlatform& f, const std::string& p) { f.add_file(p, "{\"version\": "); },
       ": truncated JSON document"},
      {"oversized", [](FakePlatform& f, const std::string& p) { f.add_file(p, std::string(5000, ' ')); },
       ": larger than 4096 bytes"},
      {"symbolic link", [](FakePlatform& f, const std::string& p) {
         // The link points at a well-formed record, so the refusal comes from the link itself and
         // not from its content.
         f.add_file("/etc/other.json", record("2.2.0"));
         f.add_symlink(p, "/etc/other.json");
       }, ": not a regular file"},
      {"unreadable", [](FakePlatform& f, const std::string& p) { f.add_unreadable(p, EACCES); },
       ": Permission denied (os error 13)"},
  };
  // Each case builds a fresh fake, so no file from an earlier case is visible.
  for (const auto& c : cases) {
    FakePlatform fake;
    const std::string path = kRun + "/.audit-version.json";
    fake.add_dir(kRun, {".audit-version.json", "stor1.json", "stor2.json"});
    c.make(fake, path);
    fake.add_file(kRun + "/stor1.json", kJsonDoc);
    fake.add_file(kRun + "/stor2.json", kJsonDoc);
    ScopedPlatform scope(fake);
    ReadOutcome got = read_inputs({kRun}, std::nullopt, true);
    // Only the record's error is reported; both documents still parse.
    ASSERT_EQ(got.errors.size(), 1u) << c.what;
    EXPECT_EQ(got.errors[0], path + c.error) << c.what;
    EXPECT_EQ(got.unbound, 1u) << c.what;
    // Neither document gets a version once the record is refused.
    EXPECT_EQ(versions(got), "stor1=none stor2=none ") << c.what;
    ASSERT_EQ(got.set.runs.size(), 2u) << c.what;
    // The run reads as an ordinary run, not one holding a node error.
    EXPECT_FALSE(got.set.runs[0].error) << c.what;
  }
}

}  // namespace
}  // namespace corvane::report
