/*
 * Tests read_inputs against a FakePlatform installed by ScopedPlatform. Directory listings,
 * contents and read errors are scripted, and the read order is checked through files_read.
 */
#include "report/input_reader.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"

namespace corvane::report {
namespace {

const std::string kHeader = "# Audit run @ 2025-01-31T09:15:02+00:00 | version: 2.1.1-modified (git:7f97590)\n";

// One swap-off row of the given status; with no origin_host, the host comes from the file stem.
std::string row_file(const std::string& status) { return kHeader + "swap-off\t" + status + "\tswap\t\n"; }

TEST(InputReader, DirectoriesStandForTheirRegularFilesInNameOrder) {
  FakePlatform fake;
  // Listed out of order and with a subdirectory: the reads must come sorted, skip sub, and reach
  // the explicit file after the directory.
  fake.add_dir("/runs", {"stor2.tsv", "sub", "stor1.tsv"});
  fake.add_file("/runs/stor2.tsv", row_file("FAIL"));
  fake.add_file("/runs/stor1.tsv", row_file("PASS"));
  fake.add_dir("/runs/sub");
  fake.add_file("/extra/stor3.tsv", row_file("WARN"));
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"/runs", "/extra/stor3.tsv"}, std::nullopt, false);
  EXPECT_TRUE(got.errors.empty());
  std::vector<std::string> hosts;
  for (const auto& r : got.set.runs) hosts.push_back(r.host + ":" + std::string(status_text(r.results[0].status)));
  EXPECT_EQ(hosts, (std::vector<std::string>{"stor1:PASS", "stor2:FAIL", "stor3:WARN"}));
  EXPECT_EQ(fake.files_read, (std::vector<std::string>{"/runs/stor1.tsv", "/runs/stor2.tsv", "/extra/stor3.tsv"}));
}

TEST(InputReader, BadInputsStopTheRunUnlessKeepGoing) {
  FakePlatform fake;
  fake.add_file("/r/a.tsv", "junk\n");
  fake.add_unreadable("/r/b.tsv", EACCES);
  fake.add_file("/r/c.tsv", row_file("PASS"));
  ScopedPlatform scope(fake);
  std::vector<std::string> paths = {"/r/a.tsv", "/r/b.tsv", "/r/missing", "/r/c.tsv"};
  // Without keep_going only a.tsv's error is reported and nothing after it is read, so no runs are
  // kept although c.tsv is valid.
  ReadOutcome first = read_inputs(paths, std::nullopt, false);
  EXPECT_EQ(first.errors,
            std::vector<std::string>{"/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record"});
  EXPECT_TRUE(first.set.runs.empty());
  ReadOutcome all = read_inputs(paths, std::nullopt, true);
  // Messages carry the platform's error text; the missing path fails at stat in expand, before any
  // read.
  EXPECT_EQ(all.errors, (std::vector<std::string>{
                            "/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record",
                            "/r/b.tsv: Permission denied (os error 13)",
                            "/r/missing: No such file or directory (os error 2)",
                        }));
  ASSERT_EQ(all.set.runs.size(), 1u);
  EXPECT_EQ(all.set.runs[0].host, "c");
}

}  // namespace
}  // namespace corvane::report
