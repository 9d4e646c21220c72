#include "report/input/history_listing.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"

namespace corvane::report {
namespace {

std::string listed(const std::vector<StoredRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    out += r.path + " @" + std::to_string(r.time.seconds) + " [";
    auto files = stored_run_files(r);
    if (!files) return files.error();
    for (const auto& f : *files) out += (f == files->front() ? "" : " ") + f;
    out += "]\n";
  }
  return out;
}

TEST(HistoryListing, HistoryRunsInTheCollectorsOrder) {
  FakePlatform fake;
  // Run directories: the name's time orders them, whatever their files' times say.
  fake.add_dir("/res", {"20250201T000000Z", "20250131T000000Z", "latest", ".tmp", "notes.txt"});
  fake.add_dir("/res/20250201T000000Z", {"n1.json", "n2.error.json"});
  fake.add_file("/res/20250201T000000Z/n1.json", "{}");
  fake.add_file("/res/20250201T000000Z/n2.error.json", "{}");
  fake.set_mtime("/res/20250201T000000Z/n1.json", UtcTime{1000, 0});
  fake.add_dir("/res/20250131T000000Z", {"n1.json"});
  fake.add_file("/res/20250131T000000Z/n1.json", "{}");
  fake.set_mtime("/res/20250131T000000Z/n1.json", UtcTime{1900000000, 0});
  // A link to a run names it a second time; a hidden directory is a writer's.
  fake.add_symlink("/res/latest", "/res/20250201T000000Z");
  fake.add_dir("/res/.tmp", {"n1.json"});
  fake.add_file("/res/.tmp/n1.json", "{}");
  // Loose files beside the runs are one run of their own, timed by the newest.
  fake.add_file("/res/notes.txt", "{}");
  fake.set_mtime("/res/notes.txt", UtcTime{1738000000, 0});
  // One host's reports as the timer keeps them: each file is a run, by its
  // modification time (not the time its name claims); an empty directory is none.
  fake.add_dir("/var/lib/corvane-audit", {"audit-20991231-000000.tsv", "audit-20250101-000000.tsv", "empty"});
  fake.add_file("/var/lib/corvane-audit/audit-20991231-000000.tsv", "x");
  fake.set_mtime("/var/lib/corvane-audit/audit-20991231-000000.tsv", UtcTime{1738100000, 0});
  fake.add_file("/var/lib/corvane-audit/audit-20250101-000000.tsv", "x");
  fake.set_mtime("/var/lib/corvane-audit/audit-20250101-000000.tsv", UtcTime{1738200000, 0});
  fake.add_dir("/var/lib/corvane-audit/empty");
  // A run directory given itself, and a single file.
  fake.add_dir("/old/2025-01-30T12:00:00Z", {"n3.json"});
  fake.add_file("/old/2025-01-30T12:00:00Z/n3.json", "{}");
  fake.add_file("/one/n4.json", "{}");
  fake.set_mtime("/one/n4.json", UtcTime{5, 0});
  ScopedPlatform scope(fake);
  auto runs = list_history({"/res", "/var/lib/corvane-audit", "/old/2025-01-30T12:00:00Z", "/one/n4.json"});
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(listed(*runs),
            "/one/n4.json @5 [/one/n4.json]\n"
            "/res @1738000000 [/res/notes.txt]\n"
            "/var/lib/corvane-audit/audit-20991231-000000.tsv @1738100000 [/var/lib/corvane-audit/audit-20991231-000000.tsv]\n"
            "/var/lib/corvane-audit/audit-20250101-000000.tsv @1738200000 [/var/lib/corvane-audit/audit-20250101-000000.tsv]\n"
            "/old/2025-01-30T12:00:00Z @1738238400 [/old/2025-01-30T12:00:00Z/n3.json]\n"
            "/res/20250131T000000Z @1738281600 [/res/20250131T000000Z/n1.json]\n"
            "/res/20250201T000000Z @1738368000 [/res/20250201T000000Z/n1.json /res/20250201T000000Z/n2.error.json]\n");

  fake.add_stat_error("/gone", ENOENT);
  auto missing = list_history({"/res", "/gone"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/gone"), std::string::npos) << missing.error();
  auto piped = list_history({"-"});
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error(), "--history -: standard input is no earlier run; name its file or directory");
}

// A run directory that holds nothing but its marker of a run that did not
// end (interrupted before any node) is a run of the history all the same;
// one without a marker and without files is none.
TEST(HistoryListing, AnInterruptedRunWithoutDocumentsIsARun) {
  FakePlatform fake;
  fake.add_dir("/res", {"20250131T000000Z", "20250201T000000Z"});
  fake.add_dir("/res/20250131T000000Z", {".incomplete", ".audit-version.json"});
  fake.add_file("/res/20250131T000000Z/.incomplete", "{}");
  fake.add_dir("/res/20250201T000000Z", {".audit-version.json"});
  ScopedPlatform scope(fake);
  auto runs = list_history({"/res"});
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(listed(*runs), "/res/20250131T000000Z @1738281600 []\n");
}

}  // namespace
}  // namespace corvane::report
