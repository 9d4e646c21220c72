#include "fix/tuned_fix.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "text.h"

namespace corvane {
namespace {

constexpr std::string_view kCheckId = "ceph-tuned-adm";

// A tuned profile name as tuned-adm takes it on its command line: no option
// look-alike, no path, nothing a terminal or a shell would act on.
bool is_profile_name(std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// The profile names of a setting ("a b" merges two profiles), or nothing
// when one of them is no profile name.
std::optional<std::vector<std::string>> profile_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto w : split_words(text)) {
    if (!is_profile_name(w)) return std::nullopt;
    words.emplace_back(w);
  }
  if (words.empty()) return std::nullopt;
  return words;
}

}  // namespace

CheckPlan plan_tuned(const TunedFacts& facts) {
  CheckPlan plan;
  plan.check_id = std::string(kCheckId);
  plan.status = judge_tuned(facts).status;
  if (plan.status == Status::PASS) return plan;
  if (!facts.tuned_found) {
    plan.manual = "tuned-adm is not installed: install the tuned package (packages are never installed by a fix)";
    return plan;
  }
  // The check compares the text exactly: a profile tuned-adm would show
  // otherwise (spaces around it, two between) could never make it pass.
  auto expected = profile_words(facts.expected);
  if (!expected || join(*expected, " ") != facts.expected) {
    plan.refused = fmt::format("the expected profile `{}` is not a tuned profile name", facts.expected);
    return plan;
  }
  RunCommand run;
  run.argv = {"tuned-adm", "profile"};
  run.argv.insert(run.argv.end(), expected->begin(), expected->end());
  // "unknown" is what the check reads when tuned-adm names no active
  // profile; anything that is no profile name is not given back to it.
  auto previous = facts.active == "unknown" ? std::nullopt : profile_words(facts.active);
  if (previous) {
    run.undo = {"tuned-adm", "profile"};
    run.undo.insert(run.undo.end(), previous->begin(), previous->end());
  } else {
    run.undo = {"tuned-adm", "off"};
  }
  plan.changes.push_back(Change{"activate the tuned profile", "tuned-adm", facts.active, facts.expected, std::move(run)});
  return plan;
}

CheckPlan fix_tuned() { return plan_tuned(probe_tuned()); }

}  // namespace corvane
