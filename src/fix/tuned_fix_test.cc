/*
 * Tests plan_tuned by tables of TunedFacts. For each failing case, the planned tuned-adm command
 * and its undo are compared, and the command's profiles are fed back as the active text to show
 * that the check then passes. A second test requires every plan that does not pass to carry a
 * change, a manual step or a refusal.
 */
#include "fix/tuned_fix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace corvane {
namespace {

using Argv = std::vector<std::string>;

// The facts a host shows after `tuned-adm profile A B`: those profiles active.
TunedFacts after(TunedFacts facts, const RunCommand& run) {
  // The words after "tuned-adm profile", joined by single spaces: the form in which the check
  // compares the active text with the expected one.
  facts.active = join(std::vector<std::string>(run.argv.begin() + 2, run.argv.end()), " ");
  return facts;
}

TEST(TunedFix, EachFailureGivesTheChangeThatMakesItPass) {
  struct Case {
    const char* name;
    TunedFacts facts;
    std::optional<Argv> argv;  // nullopt: no change
    Argv undo;
    bool manual = false;
    bool refused = false;
  };
  const std::vector<Case> cases = {
      {"debian host", {true, false, "", ""}, std::nullopt, {}},
      {"expected profile active", {false, true, "network-latency", "network-latency"}, std::nullopt, {}},
      {"another profile active", {false, true, "network-latency", "balanced"},
       Argv{"tuned-adm", "profile", "network-latency"}, {"tuned-adm", "profile", "balanced"}},
      // "unknown": tuned-adm named no active profile, so the undo switches tuned off.
      {"no profile active", {false, true, "throughput-performance", "unknown"},
       Argv{"tuned-adm", "profile", "throughput-performance"}, {"tuned-adm", "off"}},
      {"merged profiles expected", {false, true, "virtual-guest network-latency", "virtual-guest"},
       Argv{"tuned-adm", "profile", "virtual-guest", "network-latency"}, {"tuned-adm", "profile", "virtual-guest"}},
      {"merged profiles before", {false, true, "network-latency", "a b"},
       Argv{"tuned-adm", "profile", "network-latency"}, {"tuned-adm", "profile", "a", "b"}},
      // What tuned-adm printed is never handed back to it unless it is a profile name.
      {"odd active text", {false, true, "network-latency", "--help"},
       Argv{"tuned-adm", "profile", "network-latency"}, {"tuned-adm", "off"}},
      {"active text with a path", {false, true, "network-latency", "../x"},
       Argv{"tuned-adm", "profile", "network-latency"}, {"tuned-adm", "off"}},
      {"tuned not installed", {false, false, "", ""}, std::nullopt, {}, true},
      {"expected profile looks like an option", {false, true, "--off", "balanced"}, std::nullopt, {}, false, true},
      {"expected profile with spaces around it", {false, true, " balanced ", "balanced"}, std::nullopt, {}, false,
       true},
      {"expected profile empty", {false, true, "", "balanced"}, std::nullopt, {}, false, true},
      {"expected profile with a shell character", {false, true, "x;reboot", "balanced"}, std::nullopt, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckPlan plan = plan_tuned(c.facts);
    EXPECT_EQ(plan.check_id, "ceph-tuned-adm");
    EXPECT_EQ(plan.status, judge_tuned(c.facts).status);
    // Manual and refused are checked only as present or absent, not by their wording.
    EXPECT_EQ(plan.manual.has_value(), c.manual);
    EXPECT_EQ(plan.refused.has_value(), c.refused);
    if (!c.argv) {
      EXPECT_TRUE(plan.changes.empty());
      continue;
    }
    ASSERT_EQ(plan.changes.size(), 1u);
    const Change& change = plan.changes[0];
    // from and to record the active and expected texts exactly as the facts hold them, even when
    // the undo falls back to tuned-adm off.
    EXPECT_EQ(change.from, c.facts.active);
    EXPECT_EQ(change.to, c.facts.expected);
    const auto* run = std::get_if<RunCommand>(&change.action);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->argv, *c.argv);
    EXPECT_EQ(run->undo, c.undo);
    // Applying the argv makes the check pass only if joining its profile words gives back the
    // expected text exactly.
    EXPECT_EQ(judge_tuned(after(c.facts, *run)).status, Status::PASS) << "the change makes the check pass";
  }
}

TEST(TunedFix, AFailingHostIsNeverLeftWithoutAReason) {
  // Whatever the facts, a check that does not pass gets a change, or says
  // why there is none.
  for (const TunedFacts& f : std::vector<TunedFacts>{{false, false, "", ""},
                                                      {false, true, "-", "x"},
                                                      {false, true, "a", "b"}}) {
    // The three sets of facts fail for tuned missing, an option-like expected profile and a plain
    // mismatch, so each must end in one of the three outcomes.
    CheckPlan plan = plan_tuned(f);
    ASSERT_NE(plan.status, Status::PASS);
    EXPECT_TRUE(!plan.changes.empty() || plan.manual || plan.refused) << f.expected;
  }
}

}  // namespace
}  // namespace corvane
