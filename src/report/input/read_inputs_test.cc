/*
 * Exercises read_inputs against a FakePlatform installed by ScopedPlatform, so every path,
 * listing, file time and read error comes from the fake. The tests cover how directories expand,
 * how a host's newest run is picked from collector times, how standard input and pipes take their
 * host from the document, and how keep_going turns bad inputs into rows and errors. Each test
 * fills its fake before scoping it, since read_inputs reads through the installed platform.
 */
#include "report/input/read_inputs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"
#include "report/input/input_parser.h"
#include "report_input_docs.h"
#include "text.h"

namespace corvane::report {
namespace {

using testing::json_doc;
using testing::row_file;
using testing::rows_of;

// The directory lists stor2.tsv, sub and stor1.tsv in that order, yet files_read shows stor1
// before stor2: entries are read in name order, the subdirectory adds no file, and the explicit
// path follows the directory's files. Each host is the file name without its suffix.
TEST(ReadInputs, DirectoriesStandForTheirRegularFilesInNameOrder) {
  FakePlatform fake;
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

TEST(ReadInputs, TheNewestByTheCollectorsTimeWins) {
  FakePlatform fake;
  // The older run directory's document claims a far-future time; the newer
  // run's error record wins all the same.
  fake.add_dir("/res/20250131T091502Z", {"n1.json"});
  fake.add_file("/res/20250131T091502Z/n1.json", json_doc("n1", "PASS", "2099-12-31T00:00:00Z"));
  fake.add_dir("/res/20250201T000000Z", {"n1.error.json"});
  fake.add_file("/res/20250201T000000Z/n1.error.json", R"({"host": "n1", "error": "No route to host", "stage": "unreachable"})");
  // Outside run directories the file's modification time orders, not the document's.
  fake.add_file("/x/n2.json", json_doc("n2", "FAIL", "2025-01-01T00:00:00Z"));
  fake.set_mtime("/x/n2.json", UtcTime{1738400000, 0});
  fake.add_file("/y/n2.json", json_doc("n2", "PASS", "2099-01-01T00:00:00Z"));
  fake.set_mtime("/y/n2.json", UtcTime{1738300000, 0});
  // The same time twice: a conflict, neither shown.
  fake.add_file("/x/n3.json", json_doc("n3", "FAIL"));
  fake.set_mtime("/x/n3.json", UtcTime{1738400000, 0});
  fake.add_file("/y/n3.json", json_doc("n3", "PASS"));
  fake.set_mtime("/y/n3.json", UtcTime{1738400000, 0});
  ScopedPlatform scope(fake);
  // Trace: the directory named 20250201T000000Z is a later time than 20250131T091502Z, so n1's
  // error record beats the 2099 document; n2's /x copy has the larger mtime (1738400000 against
  // 1738300000) and wins; n3's equal mtimes leave both copies dropped as a conflict.
  ReadOutcome got = read_inputs({"/res/20250131T091502Z", "/res/20250201T000000Z", "/x/n2.json", "/y/n2.json",
                                 "/x/n3.json", "/y/n3.json"},
                                std::nullopt, false);
  ASSERT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_EQ(rows_of(got.set), "n1=unreachable n2=FAIL n3=conflict");
  EXPECT_EQ(got.set.runs[2].error->reason, "conflicting documents: /x/n3.json, /y/n3.json");
  std::vector<std::string> dropped;
  // Each dropped document is shown with the file kept in its place, or as a conflict when none was
  // kept.
  for (const auto& d : got.set.dropped) dropped.push_back(d.file + (d.conflict ? " conflict" : " <" + d.kept_file));
  EXPECT_EQ(dropped, (std::vector<std::string>{"/res/20250131T091502Z/n1.json </res/20250201T000000Z/n1.error.json",
                                               "/y/n2.json </x/n2.json", "/x/n3.json conflict", "/y/n3.json conflict"}));
}

TEST(ReadInputs, StandardInputAndHiddenFiles) {
  FakePlatform fake;
  fake.stdin_content = json_doc("piped");
  // The hidden entry holds a half-written document; the empty errors below show it was never
  // parsed.
  fake.add_dir("/r", {".corvane-store.tmp", "a.json"});
  fake.add_file("/r/.corvane-store.tmp", "{ half a docu");
  fake.add_file("/r/a.json", json_doc("a"));
  // A pipe's name is no collector's name: its document names its host.
  fake.add_fifo("/dev/fd/63", json_doc("sub", "WARN"));
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"-", "/r", "/dev/fd/63"}, std::nullopt, false);
  ASSERT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_EQ(rows_of(got.set), "a=PASS piped=PASS sub=WARN");
}

TEST(ReadInputs, BadInputsStopTheRunUnlessKeepGoing) {
  FakePlatform fake;
  fake.add_file("/r/a.tsv", "junk\n");
  fake.add_unreadable("/r/b.tsv", EACCES);
  fake.add_file("/r/c.tsv", row_file("PASS"));
  ScopedPlatform scope(fake);
  std::vector<std::string> paths = {"/r/a.tsv", "/r/b.tsv", "/r/missing", "/r/c.tsv"};
  // Without keep_going the first bad input ends the read: b.tsv, the missing path and the good
  // c.tsv yield neither errors nor runs.
  ReadOutcome first = read_inputs(paths, std::nullopt, false);
  EXPECT_EQ(first.errors,
            std::vector<std::string>{"/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record"});
  EXPECT_TRUE(first.set.runs.empty());
  ReadOutcome all = read_inputs(paths, std::nullopt, true);
  EXPECT_EQ(all.errors, (std::vector<std::string>{
                            "/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record",
                            "/r/b.tsv: Permission denied (os error 13)",
                            "/r/missing: No such file or directory (os error 2)",
                        }));
  // Each bad input is its host's row, so that one broken node hides no other.
  EXPECT_EQ(rows_of(all.set), "a=bad_document b=bad_document c=PASS");
  // The bad row's reason is the error's own message behind "bad document: ".
  EXPECT_EQ(all.set.runs[0].error->reason,
            "bad document: /r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record");
  EXPECT_EQ(all.unbound, 1u) << "a path that cannot be read names no host";
}

TEST(ReadInputs, InputsAreBounded) {
  FakePlatform fake;
  // One byte over kMaxInputBytes is refused by size before any parse, but the file name still
  // names host big, so it becomes a row. Standard input's document names an empty host, so it
  // gives an error and counts as unbound.
  fake.add_file("/r/big.json", std::string(kMaxInputBytes + 1, ' '));
  fake.stdin_content = json_doc("");
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"/r/big.json", "-"}, std::nullopt, true);
  EXPECT_EQ(got.errors, (std::vector<std::string>{"/r/big.json: larger than 64 MiB",
                                                  "<stdin>: standard input names no host: give --host NAME"}));
  EXPECT_EQ(rows_of(got.set), "big=bad_document");
  EXPECT_EQ(got.unbound, 1u);
}

}  // namespace
}  // namespace corvane::report
