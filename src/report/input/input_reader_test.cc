/*
 * Tests of reading inputs against a FakePlatform that ScopedPlatform installs for the length of
 * each test. Each test registers files, directories, pipes, standard input and modification times
 * on the fake, then calls read_inputs, collector_name or list_history. rows_of, binding_view and
 * listed flatten each result into one string, so a case states its whole outcome in one expected
 * value. The cases show that a run's host and which run is newest come from file names, run
 * directory names and file times, never from what a document claims. They also cover how bad
 * inputs behave with and without keep_going.
 */
#include "report/input/input_reader.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_platform.h"
#include "text.h"

namespace corvane::report {
namespace {

// The header line that starts a tab-separated report; row_file adds a single swap-off row, so each
// file's status tells the hosts apart in a row view.
const std::string kHeader = "# Audit run @ 2025-01-31T09:15:02+00:00 | version: 2.1.1-modified (git:7f97590)\n";

std::string row_file(const std::string& status) { return kHeader + "swap-off\t" + status + "\tswap\t\n"; }

TEST(InputReader, DirectoriesStandForTheirRegularFilesInNameOrder) {
  FakePlatform fake;
  // The listing is out of name order and holds a subdirectory, so both the sorting and the
  // skipping of non-regular entries are exercised.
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
  // Hosts are the file names without ".tsv"; the rows come back sorted by host, not in the order
  // the paths were given.
  EXPECT_EQ(hosts, (std::vector<std::string>{"stor1:PASS", "stor2:FAIL", "stor3:WARN"}));
  // files_read pins the reading order: a directory's files are read in name order before the next
  // path, and the subdirectory is never read.
  EXPECT_EQ(fake.files_read, (std::vector<std::string>{"/runs/stor1.tsv", "/runs/stor2.tsv", "/extra/stor3.tsv"}));
}

// One JSON document with a single swap-off result; an empty origin writes origin_host as null.
// stamp is the document's own time, which cases set far ahead to show it never decides which run
// is newest.
std::string json_doc(const std::string& origin, const std::string& status = "PASS",
                     const std::string& stamp = "2025-01-31T09:15:02Z") {
  return "{\"timestamp\": \"" + stamp + "\", \"results\": [{\"check_id\": \"swap-off\", \"status\": \"" + status +
         "\", \"output\": \"o\", \"suggestion\": \"\", \"timestamp\": \"" + stamp + "\", \"origin_host\": " +
         (origin.empty() ? std::string("null") : "\"" + origin + "\"") + "}]}\n";
}

// host=status (or =stage) per row, for comparing views compactly.
std::string rows_of(const RunSet& set) {
  std::string out;
  for (const auto& r : set.runs) {
    if (!out.empty()) out += " ";
    out += r.host + "=";
    // A row with an error shows its stage (bad_document, conflict, failed) instead of a status;
    // at() throws if an errorless row has no results.
    out += r.error ? r.error->stage : std::string(status_text(r.results.at(0).status));
    // In the expectations a host appears in parentheses only where the document's own name differs
    // from the row's host.
    if (r.source.origin_host) out += "(" + *r.source.origin_host + ")";
  }
  return out;
}

// The rules in these cases: a run directory's file and its ".error" form name the same host, and
// dots before the extension stay. A default report name or "-" binds only the --host given, else
// nothing. Invalid UTF-8 bytes come back as \xNN in uppercase hex.
TEST(InputReader, CollectorNames) {
  struct Case {
    std::string file;
    std::optional<std::string> host;
    std::optional<std::string> name;
  } cases[] = {
      {"results/20250131T091502Z/stor1.json", std::nullopt, "stor1"},
      {"results/20250131T091502Z/stor1.error.json", std::nullopt, "stor1"},
      {"/r/node1.example.com.tsv", std::nullopt, "node1.example.com"},
      {"audit-20250131-091502.tsv", std::string("n9"), "n9"},
      {"audit-20250131-091502.tsv", std::nullopt, std::nullopt},
      {"-", std::string("n3"), "n3"},
      {"-", std::nullopt, std::nullopt},
      {"/r/n\xff\x80" "de.json", std::nullopt, "n\\xFF\\x80" "de"},
  };
  for (const auto& c : cases) EXPECT_EQ(collector_name(c.file, c.host), c.name) << c.file;
}

TEST(InputReader, IdentityComesFromTheCollector) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::string rows;
    const char* what;
  } cases[] = {
      {{{"/r/a.json", json_doc("a")}, {"/r/b.json", json_doc("a.example.com", "FAIL")}},
       "a=PASS b=FAIL(a.example.com)", "a document's own name is shown beside the collector's"},
      {{{"/r/a.json", json_doc("a", "FAIL")}, {"/r/b.json", json_doc("a", "PASS", "2099-01-01T00:00:00Z")}},
       "a=FAIL b=PASS(a)", "a document claiming another node stays its own file's host"},
      {{{"/r/fleet.tsv", json_doc("n1") + json_doc("n2", "WARN")}}, "n1=PASS n2=WARN",
       "a combined output: each document names its host"},
      {{{"/r/fleet.tsv", json_doc("n1") + json_doc("n1", "FAIL")}}, "n1=conflict",
       "two documents of one host in one combined output"},
      {{{"/r/a.json", R"({"results": []})"}}, "a=no_results", "a document without results"},
      {{{"/r/a.json", R"({"host": "a", "error": "boom", "stage": "failed"})"}}, "a=failed", "a node error record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    std::vector<std::string> paths;
    // Each file is one second newer than the file before it. In the second case the later file
    // also claims a far-future document time, yet its row stays host "b".
    std::int64_t t = 1738314902;
    for (const auto& [path, content] : c.files) {
      fake.add_file(path, content);
      fake.set_mtime(path, UtcTime{t++, 0});
      paths.push_back(path);
    }
    ScopedPlatform scope(fake);
    ReadOutcome got = read_inputs(paths, std::nullopt, false);
    // The streamed message is built only when the expectation fails, so front() is reached only
    // when there is an error.
    EXPECT_TRUE(got.errors.empty()) << got.errors.front();
    EXPECT_EQ(rows_of(got.set), c.rows);
  }
}

// Each row as host=status (or =stage), "*" when self-named, a conflict's
// runs in brackets; then each dropped run with why.
std::string binding_view(const RunSet& set) {
  std::string out;
  for (const auto& r : set.runs) {
    if (!out.empty()) out += " ";
    out += r.host + "=";
    out += r.error ? r.error->stage : std::string(status_text(r.results.at(0).status));
    if (r.source.origin_host) out += "(" + *r.source.origin_host + ")";
    // "*" marks a run whose host came from its document rather than from the collector.
    if (r.source.self_named) out += "*";
    if (!r.conflicting.empty()) {
      std::vector<std::string> parts;
      for (const auto& c : r.conflicting)
        parts.push_back(std::to_string(c.source.offset) + ':' + std::string(status_text(c.results.at(0).status)));
      out += '[';
      out += join(parts, " ");
      out += ']';
    }
  }
  for (const auto& d : set.dropped)
    out += " | " + d.host + " " + d.file + (d.bound ? " bound to " + d.kept_file : d.conflict ? " conflict" : " <" + d.kept_file);
  return out;
}

TEST(InputReader, OneInputSpeaksForOneHost) {
  const std::string c = json_doc("nodeC");
  const std::string second = "line 2 (byte " + std::to_string(c.size()) + "): a second document in the input of ";
  struct Case {
    // Later files get later modification times, so "newer" in a case's description means later in
    // this list.
    std::vector<std::pair<std::string, std::string>> files;  // path, content; each newer than the one before
    std::optional<std::string> host;
    // keep_going turns the stopping error into a bad_document row for the bound host.
    std::string view;   // with --keep-going
    std::string error;  // the message that stops a run without it; empty: none
    const char* what;
  } cases[] = {
      {{{"/c1/nodeC.json", c}}, std::nullopt, "nodeC=PASS", "", "one document in a file named after its host"},
      {{{"/c1/nodeB.json", json_doc("nodeB", "FAIL")}, {"/c1/nodeC.json", c + json_doc("nodeB")}}, std::nullopt,
       "nodeB=FAIL nodeC=bad_document", "/c1/nodeC.json: " + second + "nodeC: one input speaks for one host",
       "a second document in a bound file is bad input and touches no other host"},
      {{{"/r/20250131T091502Z/n1.tsv", json_doc("n1") + json_doc("n2")}}, std::nullopt, "n1=bad_document",
       "/r/20250131T091502Z/n1.tsv: line 2 (byte " + std::to_string(json_doc("n1").size()) +
           "): a second document in the input of n1: one input speaks for one host",
       "a run directory's file is bound whatever its name"},
      {{{"/c1/nodeB.json", json_doc("nodeB", "FAIL")}, {"/c1/nodeC.json", json_doc("nodeB")}}, std::nullopt,
       "nodeB=FAIL nodeC=PASS(nodeB)", "", "a document naming another bound host stays its file's"},
      {{{"/r/nodeB.json", json_doc("nodeB", "FAIL")}, {"/r/combined.tsv", json_doc("nodeA") + json_doc("nodeB")}},
       std::nullopt, "nodeA=PASS* nodeB=FAIL | nodeB /r/combined.tsv bound to /r/nodeB.json", "",
       "a combined output's extra document cannot touch a bound host, even when newer"},
      {{{"/r/combined.tsv", json_doc("nodeB", "FAIL") + json_doc("nodeB")}}, std::nullopt,
       "nodeB=conflict*[0:FAIL " + std::to_string(json_doc("nodeB", "FAIL").size()) +
           ":PASS] | nodeB /r/combined.tsv conflict | nodeB /r/combined.tsv conflict",
       "", "a combined output naming one host twice fails closed and keeps both documents' results"},
      {{{"/r/20250131T091502Z/nodeB.json", json_doc("nodeB", "FAIL")},
        {"/r/20250131T091502Z/audit-20250101-000000.json", json_doc("nodeB")}},
       std::nullopt,
       "nodeB=FAIL | nodeB /r/20250131T091502Z/audit-20250101-000000.json bound to /r/20250131T091502Z/nodeB.json", "",
       "a default report name without --host is self-named: no conflict with the bound host"},
      {{{"/r/audit-20250101-000000.json", json_doc("nodeD")}}, std::nullopt, "nodeD=PASS*", "",
       "a default report name without --host names an unbound host by its document"},
      {{{"/state/audit-20250101-000000.tsv", row_file("FAIL")}}, std::string("stor1"), "stor1=FAIL", "",
       "the timer's report with --host is bound to it"},
      {{{"/state/audit-20250101-000000.tsv", json_doc("x")}, {"/state/stor1.json", json_doc("stor1", "WARN")}},
       std::string("stor1"), "stor1=WARN | stor1 /state/audit-20250101-000000.tsv </state/stor1.json", "",
       "--host binds a default report name as a file's name does"},
      {{{"/r/audit-20250101-000000.tsv", json_doc("n1") + json_doc("n2", "WARN")}}, std::string("stor1"),
       "n1=PASS* n2=WARN*", "", "a remote audit's combined output under its default name names its hosts"},
      {{{"-", json_doc("n1") + json_doc("n2", "WARN")}}, std::nullopt, "n1=PASS* n2=WARN*", "",
       "standard input without --host names its hosts"},
      {{{"-", json_doc("n1") + json_doc("n2", "WARN")}}, std::string("n3"), "n3=bad_document",
       "<stdin>: line 2 (byte " + std::to_string(json_doc("n1").size()) +
           "): a second document in the input of n3: one input speaks for one host",
       "standard input with --host is bound to it"},
  };
  // Each case runs twice. Without keep_going only the first error is compared; with it the full
  // binding view is compared as well.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    for (bool keep_going : {false, true}) {
      FakePlatform fake;
      std::vector<std::string> paths;
      std::int64_t t = 1738314902;
      for (const auto& [path, content] : k.files) {
        // "-" is read from the fake's standard input and gets no modification time, so no file
        // name binds it.
        if (path == "-") {
          fake.stdin_content = content;
        } else {
          fake.add_file(path, content);
          fake.set_mtime(path, UtcTime{t++, 0});
        }
        paths.push_back(path);
      }
      ScopedPlatform scope(fake);
      ReadOutcome got = read_inputs(paths, k.host, keep_going);
      if (keep_going) {
        EXPECT_EQ(binding_view(got.set), k.view);
        // Every bad input in these cases has a bound host, so none is counted as unbound.
        EXPECT_EQ(got.unbound, 0u);
      }
      // The ternary keeps front() from being called when no error was reported.
      EXPECT_EQ(got.errors.empty() ? "" : got.errors.front(), k.error) << "keep going: " << keep_going;
    }
  }
}

TEST(InputReader, TheNewestByTheCollectorsTimeWins) {
  FakePlatform fake;
  // The older run directory's document claims a far-future time; the newer
  // run's error record wins all the same.
  fake.add_dir("/res/20250131T091502Z", {"n1.json"});
  // The older run directory's document has a far-future stamp; the run directory names alone order
  // the two n1 runs.
  fake.add_file("/res/20250131T091502Z/n1.json", json_doc("n1", "PASS", "2099-12-31T00:00:00Z"));
  fake.add_dir("/res/20250201T000000Z", {"n1.error.json"});
  fake.add_file("/res/20250201T000000Z/n1.error.json", R"({"host": "n1", "error": "No route to host", "stage": "unreachable"})");
  // Outside run directories the file's modification time orders, not the document's.
  fake.add_file("/x/n2.json", json_doc("n2", "FAIL", "2025-01-01T00:00:00Z"));
  // /x/n2.json has the later modification time, so its FAIL wins over /y's PASS despite /y's later
  // document stamp.
  fake.set_mtime("/x/n2.json", UtcTime{1738400000, 0});
  fake.add_file("/y/n2.json", json_doc("n2", "PASS", "2099-01-01T00:00:00Z"));
  fake.set_mtime("/y/n2.json", UtcTime{1738300000, 0});
  // The same time twice: a conflict, neither shown.
  fake.add_file("/x/n3.json", json_doc("n3", "FAIL"));
  fake.set_mtime("/x/n3.json", UtcTime{1738400000, 0});
  fake.add_file("/y/n3.json", json_doc("n3", "PASS"));
  // Equal modification times for n3 leave no newest run, so the row becomes a conflict.
  fake.set_mtime("/y/n3.json", UtcTime{1738400000, 0});
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"/res/20250131T091502Z", "/res/20250201T000000Z", "/x/n2.json", "/y/n2.json",
                                 "/x/n3.json", "/y/n3.json"},
                                std::nullopt, false);
  ASSERT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_EQ(rows_of(got.set), "n1=unreachable n2=FAIL n3=conflict");
  // Index 2 is n3 because rows are sorted n1, n2, n3; the reason lists both tied files in path
  // order.
  EXPECT_EQ(got.set.runs[2].error->reason, "conflicting documents: /x/n3.json, /y/n3.json");
  std::vector<std::string> dropped;
  for (const auto& d : got.set.dropped) dropped.push_back(d.file + (d.conflict ? " conflict" : " <" + d.kept_file));
  // Each loser is listed with the file that beat it; both tied n3 files are dropped as conflicts.
  EXPECT_EQ(dropped, (std::vector<std::string>{"/res/20250131T091502Z/n1.json </res/20250201T000000Z/n1.error.json",
                                               "/y/n2.json </x/n2.json", "/x/n3.json conflict", "/y/n3.json conflict"}));
}

TEST(InputReader, StandardInputAndHiddenFiles) {
  FakePlatform fake;
  fake.stdin_content = json_doc("piped");
  // The hidden file holds a partial document that would be bad input if read; directory expansion
  // skips it.
  fake.add_dir("/r", {".corvane-store.tmp", "a.json"});
  fake.add_file("/r/.corvane-store.tmp", "{ half a docu");
  fake.add_file("/r/a.json", json_doc("a"));
  // A pipe's name is no collector's name: its document names its host.
  fake.add_fifo("/dev/fd/63", json_doc("sub", "WARN"));
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"-", "/r", "/dev/fd/63"}, std::nullopt, false);
  ASSERT_TRUE(got.errors.empty()) << got.errors.front();
  // Rows are sorted by host, not in the order stdin, the directory and the pipe were given.
  EXPECT_EQ(rows_of(got.set), "a=PASS piped=PASS sub=WARN");
}

TEST(InputReader, BadInputsStopTheRunUnlessKeepGoing) {
  FakePlatform fake;
  fake.add_file("/r/a.tsv", "junk\n");
  fake.add_unreadable("/r/b.tsv", EACCES);
  fake.add_file("/r/c.tsv", row_file("PASS"));
  ScopedPlatform scope(fake);
  std::vector<std::string> paths = {"/r/a.tsv", "/r/b.tsv", "/r/missing", "/r/c.tsv"};
  // Without keep_going the first bad input stops the run: later paths, including the good c.tsv,
  // are never read and no row is produced at all.
  ReadOutcome first = read_inputs(paths, std::nullopt, false);
  EXPECT_EQ(first.errors,
            std::vector<std::string>{"/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record"});
  EXPECT_TRUE(first.set.runs.empty());
  // With keep_going every path is tried, errors are kept in path order, and c.tsv is still read.
  ReadOutcome all = read_inputs(paths, std::nullopt, true);
  EXPECT_EQ(all.errors, (std::vector<std::string>{
                            "/r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record",
                            "/r/b.tsv: Permission denied (os error 13)",
                            "/r/missing: No such file or directory (os error 2)",
                        }));
  // Each bad input is its host's row, so that one broken node hides no other.
  EXPECT_EQ(rows_of(all.set), "a=bad_document b=bad_document c=PASS");
  EXPECT_EQ(all.set.runs[0].error->reason,
            "bad document: /r/a.tsv: line 1 (byte 0): not an audit report, JSON document or node error record");
  // /r/b.tsv fails only at reading, so its file name still binds "b". /r/missing fails when its
  // path is expanded, before any file exists to name a host.
  EXPECT_EQ(all.unbound, 1u) << "a path that cannot be read names no host";
}

TEST(InputReader, InputsAreBounded) {
  FakePlatform fake;
  // One byte over kMaxInputBytes is enough to refuse the file; the message gives the limit in MiB.
  fake.add_file("/r/big.json", std::string(kMaxInputBytes + 1, ' '));
  // With a null origin_host and no --host, the standard input document names no host at all, so it
  // is an error rather than a self-named run.
  fake.stdin_content = json_doc("");
  ScopedPlatform scope(fake);
  ReadOutcome got = read_inputs({"/r/big.json", "-"}, std::nullopt, true);
  EXPECT_EQ(got.errors, (std::vector<std::string>{"/r/big.json: larger than 64 MiB",
                                                  "<stdin>: standard input names no host: give --host NAME"}));
  // Only the oversized file gets a row; the nameless stdin input is counted in unbound instead.
  EXPECT_EQ(rows_of(got.set), "big=bad_document");
  EXPECT_EQ(got.unbound, 1u);
}

}  // namespace
}  // namespace corvane::report

namespace corvane::report {
namespace {

// A run is rendered as its path, collector time in seconds and files. If a run's files cannot be
// listed, the error text is returned in place of the view, so the comparison shows it.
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

TEST(InputReader, HistoryRunsInTheCollectorsOrder) {
  FakePlatform fake;
  // Run directories: the name's time orders them, whatever their files' times say.
  fake.add_dir("/res", {"20250201T000000Z", "20250131T000000Z", "latest", ".tmp", "notes.txt"});
  fake.add_dir("/res/20250201T000000Z", {"n1.json", "n2.error.json"});
  fake.add_file("/res/20250201T000000Z/n1.json", "{}");
  fake.add_file("/res/20250201T000000Z/n2.error.json", "{}");
  fake.set_mtime("/res/20250201T000000Z/n1.json", UtcTime{1000, 0});
  fake.add_dir("/res/20250131T000000Z", {"n1.json"});
  fake.add_file("/res/20250131T000000Z/n1.json", "{}");
  // The run directories' file times are the reverse of their names' order; the expected order
  // follows the names.
  fake.set_mtime("/res/20250131T000000Z/n1.json", UtcTime{1900000000, 0});
  // A link to a run names it a second time; a hidden directory is a writer's.
  fake.add_symlink("/res/latest", "/res/20250201T000000Z");
  fake.add_dir("/res/.tmp", {"n1.json"});
  fake.add_file("/res/.tmp/n1.json", "{}");
  // Loose files beside the runs are one run of their own, timed by the newest.
  fake.add_file("/res/notes.txt", "{}");
  // The loose files beside the runs form one run, timed by its newest file.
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
  // Time 5 makes this single-file run the oldest, so it is listed first.
  fake.set_mtime("/one/n4.json", UtcTime{5, 0});
  ScopedPlatform scope(fake);
  auto runs = list_history({"/res", "/var/lib/corvane-audit", "/old/2025-01-30T12:00:00Z", "/one/n4.json"});
  ASSERT_TRUE(runs.ok()) << runs.error();
  // Oldest first across all the paths given, each line listing the run's files in name order.
  EXPECT_EQ(listed(*runs),
            "/one/n4.json @5 [/one/n4.json]\n"
            "/res @1738000000 [/res/notes.txt]\n"
            "/var/lib/corvane-audit/audit-20991231-000000.tsv @1738100000 [/var/lib/corvane-audit/audit-20991231-000000.tsv]\n"
            "/var/lib/corvane-audit/audit-20250101-000000.tsv @1738200000 [/var/lib/corvane-audit/audit-20250101-000000.tsv]\n"
            "/old/2025-01-30T12:00:00Z @1738238400 [/old/2025-01-30T12:00:00Z/n3.json]\n"
            "/res/20250131T000000Z @1738281600 [/res/20250131T000000Z/n1.json]\n"
            "/res/20250201T000000Z @1738368000 [/res/20250201T000000Z/n1.json /res/20250201T000000Z/n2.error.json]\n");

  // A path that cannot be stat'ed fails the whole listing with a message that names it.
  fake.add_stat_error("/gone", ENOENT);
  auto missing = list_history({"/res", "/gone"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/gone"), std::string::npos) << missing.error();
  // Standard input cannot be an earlier run, so "-" is refused with its own message.
  auto piped = list_history({"-"});
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error(), "--history -: standard input is no earlier run; name its file or directory");
}

}  // namespace
}  // namespace corvane::report
