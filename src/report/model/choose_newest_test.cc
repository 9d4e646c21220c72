/*
 * Tests choose_newest through a one-line rendering of the RunSet. Each run carries one swap-off
 * result, so the kept file, the conflict text, the self-named mark and every dropped run with its
 * reason are compared as one string.
 */
#include "report/model/choose_newest.h"

#include <gtest/gtest.h>

#include "report_test_support.h"
#include "text.h"

namespace corvane::report {
namespace {

using testing::result;

// A run of host from file at this second, self-named when asked, with one
// swap-off result of status.
HostRun at(const std::string& host, const std::string& file, std::int64_t second, Status status = Status::PASS,
           bool self_named = false) {
  HostRun r = testing::run(host, {result("swap-off", status)}, second, file);
  r.source.self_named = self_named;
  return r;
}

// Each row as host=file (or =stage: reason), "*" when self-named, a
// conflict's runs in brackets; then each dropped run with why.
std::string chosen(const RunSet& set) {
  std::string out;
  for (const auto& r : set.runs) {
    if (!out.empty()) out += " ";
    // A not-audited row shows its error's stage and reason in place of the file, which is why a
    // conflict reads "conflict: conflicting documents: ...".
    out += r.host + "=" + (r.error ? r.error->stage + ": " + r.error->reason : r.source.file);
    if (r.source.self_named) out += "*";
    if (!r.conflicting.empty()) {
      std::vector<std::string> parts;
      for (const auto& c : r.conflicting)
        parts.push_back(c.source.file + ":" + std::string(status_text(c.results.at(0).status)));
      out += "[" + join(parts, " ") + "]";
    }
  }
  for (const auto& d : set.dropped)
    out += " | " + d.host + " " + d.file + (d.bound ? " bound to " + d.kept_file : d.conflict ? " conflict" : " <" + d.kept_file);
  return out;
}

// The tie case shows the older old.json dropped as a conflict too, not as older than x.json. The
// multi-host case shows dropped runs sorted by host.
TEST(ChooseNewest, OneRunPerHost) {
  const struct {
    std::vector<HostRun> runs;
    std::string want;
    const char* what;
  } cases[] = {
      {{at("a", "new.json", 200), at("a", "old.json", 100)}, "a=new.json | a old.json <new.json",
       "the newest collector time wins, whatever the order given"},
      {{at("a", "old.json", 100), at("a", "new.json", 200)}, "a=new.json | a old.json <new.json",
       "the newest collector time wins, given last"},
      {{at("c", "c.json", 1), at("a", "a.json", 1), at("b", "b.json", 1)}, "a=a.json b=b.json c=c.json",
       "rows by host name"},
      {{at("a", "x.json", 200, Status::FAIL), at("a", "y.json", 200, Status::PASS), at("a", "old.json", 100)},
       "a=conflict: conflicting documents: x.json, y.json[x.json:FAIL y.json:PASS]"
       " | a x.json conflict | a y.json conflict | a old.json conflict",
       "a tie at the newest time fails closed and shows each tied run's results"},
      {{at("a", "a.json", 100), at("a", "fleet.tsv", 300, Status::FAIL, true)},
       "a=a.json | a fleet.tsv bound to a.json", "a self-named run never touches a bound host, even when newer"},
      {{at("a", "fleet.tsv", 300, Status::FAIL, true), at("a", "a.json", 100)},
       "a=a.json | a fleet.tsv bound to a.json", "the bound run wins, given after the self-named one"},
      {{at("a", "one.tsv", 100, Status::FAIL, true), at("a", "two.tsv", 200, Status::PASS, true)},
       "a=two.tsv* | a one.tsv <two.tsv", "self-named runs of an unbound host: the newest wins"},
      {{at("a", "one.tsv", 100, Status::FAIL, true), at("a", "two.tsv", 100, Status::PASS, true)},
       "a=conflict: conflicting documents: one.tsv, two.tsv*[one.tsv:FAIL two.tsv:PASS]"
       " | a one.tsv conflict | a two.tsv conflict",
       "a conflict of self-named runs is itself self-named"},
      {{at("b", "b.json", 1), at("a", "old.json", 1), at("a", "new.json", 2), at("b", "b.tsv", 5, Status::FAIL, true)},
       "a=new.json b=b.json | a old.json <new.json | b b.tsv bound to b.json", "dropped runs by host"},
      {{}, "", "no run"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(choose_newest(c.runs)), c.want) << c.what;
}

// Checks the conflict row itself: its file is the first tied file, its time the tied time, its own
// results empty, and the tied runs kept under conflicting with their times.
TEST(ChooseNewest, AConflictIsTimedAndPlacedByItsRuns) {
  RunSet set = choose_newest({at("a", "x.json", 200), at("a", "y.json", 200, Status::FAIL)});
  ASSERT_EQ(set.runs.size(), 1u);
  const HostRun& conflict = set.runs[0];
  EXPECT_EQ(conflict.source.file, "x.json");
  EXPECT_EQ(conflict.source.collected, (UtcTime{200, 0}));
  // not_audited_run fills no results, so the tied runs' results live only under conflicting.
  EXPECT_TRUE(conflict.results.empty()) << "a conflict shows no run's results as its own";
  ASSERT_EQ(conflict.conflicting.size(), 2u);
  EXPECT_EQ(conflict.conflicting[1].source.collected, (UtcTime{200, 0}));
}

}  // namespace
}  // namespace corvane::report
