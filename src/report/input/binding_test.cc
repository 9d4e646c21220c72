/*
 * Checks how inputs are named and bound to hosts, both through collector_name directly and end to
 * end through read_inputs. Each end-to-end case fills a FakePlatform with files, gives them mtimes
 * one second apart in list order, installs it with ScopedPlatform and compares the resulting run
 * set with a compact text. binding_view writes that text, so its format defines the expected
 * strings of OneInputSpeaksForOneHost.
 */
#include "report/input/binding.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "report/input/read_inputs.h"
#include "report_input_docs.h"
#include "text.h"

namespace corvane::report {
namespace {

using testing::json_doc;
using testing::row_file;
using testing::rows_of;

TEST(Binding, CollectorNames) {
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
  // A default report name such as audit-20250131-091502.tsv yields only --host, or nothing without
  // it, as standard input does; n\xff\x80de.json keeps its valid bytes and writes each bad one as
  // \xNN.
  for (const auto& c : cases) EXPECT_EQ(collector_name(c.file, c.host), c.name) << c.file;
}

// Bound files whose documents claim other hosts still report under their file names, with the
// claimed name in parentheses; only the combined fleet.tsv lets documents name their hosts.
TEST(Binding, IdentityComesFromTheCollector) {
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
    // Each file gets an mtime one second after the previous file's, so list order is age order.
    std::int64_t t = 1738314902;
    for (const auto& [path, content] : c.files) {
      fake.add_file(path, content);
      fake.set_mtime(path, UtcTime{t++, 0});
      paths.push_back(path);
    }
    ScopedPlatform scope(fake);
    ReadOutcome got = read_inputs(paths, std::nullopt, false);
    // The message operand is evaluated only when the assertion fails, so front() is reached only
    // when errors is non-empty.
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
    // A run with an error shows its stage, such as conflict, no_results, failed or bad_document;
    // otherwise it shows the first result's status, which exists because bind_runs turns an empty
    // result list into an error.
    out += r.error ? r.error->stage : std::string(status_text(r.results.at(0).status));
    if (r.source.origin_host) out += "(" + *r.source.origin_host + ")";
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

TEST(Binding, OneInputSpeaksForOneHost) {
  const std::string c = json_doc("nodeC");
  const std::string second = "line 2 (byte " + std::to_string(c.size()) + "): a second document in the input of ";
  // A .tsv inside a run directory such as 20250131T091502Z stays bound, and its second document is
  // rejected. A .tsv outside one, even under --host, is a combined output whose runs are
  // self-named and marked *.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // path, content; each newer than the one before
    std::optional<std::string> host;
    std::string view;   // with --keep-going
    std::string error;  // the message that stops a run without it; empty: none
    const char* what;
  } cases[] = {
      {{{"/c1/nodeC.json", c}}, std::nullopt, "nodeC=PASS", "", "one document in a file named after its host"},
      {{{"/c1/nodeB.json", json_doc("nodeB", "FAIL")}, {"/c1/nodeC.json", c + json_doc("nodeB")}}, std::nullopt,
       "nodeB=FAIL nodeC=bad_document", "/c1/nodeC.json: " + second + "nodeC: one input speaks for one host (a remote audit's combined output is read from a .tsv file or standard input)",
       "a second document in a bound file is bad input and touches no other host"},
      {{{"/r/20250131T091502Z/n1.tsv", json_doc("n1") + json_doc("n2")}}, std::nullopt, "n1=bad_document",
       "/r/20250131T091502Z/n1.tsv: line 2 (byte " + std::to_string(json_doc("n1").size()) +
           "): a second document in the input of n1: one input speaks for one host (a remote audit's combined output is read from a .tsv file or standard input)",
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
           "): a second document in the input of n3: one input speaks for one host (a remote audit's combined output is read from a .tsv file or standard input)",
       "standard input with --host is bound to it"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case runs twice. The first error must match in both modes, and the view is compared
    // only when reading went on past errors.
    for (bool keep_going : {false, true}) {
      FakePlatform fake;
      std::vector<std::string> paths;
      std::int64_t t = 1738314902;
      for (const auto& [path, content] : k.files) {
        // Standard input gets content but no mtime, and it does not advance the clock.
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
        EXPECT_EQ(got.unbound, 0u);
      }
      // An empty expected error means reading must finish without one; otherwise the first
      // message, prefixed with the path or <stdin>, must match.
      EXPECT_EQ(got.errors.empty() ? "" : got.errors.front(), k.error) << "keep going: " << keep_going;
    }
  }
}

}  // namespace
}  // namespace corvane::report
