/*
 * Builds the JUnit XML report from a Fleet, either streamed through an OutputSink by XmlWriter or
 * collected into a string. render_junit first walks every host row to compute per-host Counts and
 * their totals, because the testsuites and testsuite elements carry those counts as attributes,
 * which are written before any child. It then writes an optional report-level suite for runs that
 * did not end, and then one testsuite per host: an audit error case if the host has one, followed
 * by a testcase for each present cell. outcome() maps a cell's status, waiver and FailOn level to
 * one result, and both count() and testcase() call it, so the totals and the elements agree.
 */
#include "report/output/junit_view.h"

#include <fmt/format.h>

#include "report/output/xml_writer.h"
#include "text.h"
#include "utc_time.h"

namespace corvane::report {
namespace {

// Puts the suggestion on its own line after the output. With no suggestion the output is returned
// unchanged, so a passing check whose output is "ok" gives just "ok".
std::string details(const CheckResult& r) {
  if (r.suggestion.empty()) return r.output;
  return fmt::format("{}\nSuggestion: {}", r.output, r.suggestion);
}

// The results of each run of a conflict, so that failing closed hides no finding.
std::string conflicting_text(const HostRow& row) {
  std::string out;
  for (const auto& c : row.conflicting) {
    out += fmt::format("Conflicting run from {} (byte {}){}; its results count nowhere:\n", c.source.file, c.source.offset,
                       c.source.origin_host ? fmt::format(", its document names it {}", *c.source.origin_host) : "");
    // A conflicting run that failed its own audit shows its stage and reason before any results it
    // has.
    if (c.error) out += fmt::format("  not audited ({}): {}\n", c.error->stage, c.error->reason);
    // Each result takes one indented line, although its details may hold a newline, as in "
    // hba-firmware FAIL: firmware 15\nSuggestion: fix it".
    for (const auto& r : c.results) out += fmt::format("  {} {}: {}\n", r.check_id, status_text(r.status), details(r));
  }
  return out;
}

struct Counts {
  std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
};

enum class Outcome { Passed, Failed, Skipped, Waived };

// A waiver applies only to a status other than PASS, and it is checked first so that a waived FAIL
// never counts as a failure. A WARN fails only under FailOn::Warn and is skipped otherwise; for
// example, WARN with FailOn::Fail gives Skipped. Every status not caught above ends as Passed.
Outcome outcome(const Cell& cell, FailOn level) {
  const CheckResult& r = cell.result;
  if (r.status != Status::PASS && cell.waiver) return Outcome::Waived;
  if (r.status == Status::FAIL || (r.status == Status::WARN && level == FailOn::Warn)) return Outcome::Failed;
  if (r.status == Status::WARN) return Outcome::Skipped;
  return Outcome::Passed;
}

// An unaudited host adds one test and one error for its audit case, on top of its cells. Empty
// cells count as nothing at all. A waived cell counts as skipped, which matches the skipped
// element that testcase writes for it.
Counts count(const HostRow& row, FailOn level) {
  Counts n;
  if (row.error) {
    ++n.tests;
    ++n.errors;
  }
  for (const auto& cell : row.cells) {
    if (!cell) continue;
    ++n.tests;
    Outcome o = outcome(*cell, level);
    if (o == Outcome::Failed) ++n.failures;
    if (o == Outcome::Skipped || o == Outcome::Waived) ++n.skipped;
  }
  return n;
}

// Adds the four counters to the element just started, in the order tests, failures, errors,
// skipped.
void counts(XmlWriter& w, const Counts& n) {
  w.attribute("tests", n.tests).attribute("failures", n.failures).attribute("errors", n.errors).attribute("skipped", n.skipped);
}

// A failure carries the details twice, as its message and as its body, and its type is the status.
// A waived case shows the waiver instead of the output.
void testcase(XmlWriter& w, const Fleet& fleet, const HostRow& row, const Cell& cell, FailOn level) {
  const CheckResult& r = cell.result;
  std::string text = details(r);
  w.start("testcase").name_attribute("classname", row.name).attribute("name", r.check_id);
  switch (outcome(cell, level)) {
    case Outcome::Waived: {
      // cell.waiver is an index into fleet.waivers. outcome returns Waived only when it is set, so
      // it can be dereferenced here.
      const Waiver& waiver = fleet.waivers[*cell.waiver].waiver;
      w.start("skipped").attribute("message", fmt::format("waived until {}: {}", waiver.expires, waiver.reason)).end();
      break;
    }
    case Outcome::Failed:
      w.start("failure").attribute("message", text).attribute("type", status_text(r.status)).text(text).end();
      break;
    case Outcome::Skipped:
      w.start("skipped").attribute("message", text).end();
      break;
    case Outcome::Passed:
      break;
  }
  // Every case, passed ones included, ends with the full details in system-out.
  w.start("system-out").text(text).end();
  w.end();
}

}  // namespace

// Renders through the sink overload and collects the written text as a string.
Result<std::string> render_junit(const Fleet& fleet, FailOn level) {
  return render_to_string([&](OutputSink& sink) { return render_junit(fleet, level, sink); });
}

Result<Unit> render_junit(const Fleet& fleet, FailOn level, OutputSink& sink) {
  // This first pass is needed because the grand totals are written on testsuites before any suite
  // is.
  Counts total;
  std::vector<Counts> per_host;
  for (const auto& row : fleet.hosts) {
    per_host.push_back(count(row, level));
    total.tests += per_host.back().tests;
    total.failures += per_host.back().failures;
    total.errors += per_host.back().errors;
    total.skipped += per_host.back().skipped;
  }
  // A run that did not end is one error more, in a suite of the report's own.
  const bool incomplete = !fleet.incomplete.empty();
  // The error for an incomplete run adds to the grand totals but belongs to no host suite.
  if (incomplete) {
    ++total.tests;
    ++total.errors;
  }
  XmlWriter w(sink);
  w.start("testsuites").attribute("name", "corvane-report");
  counts(w, total);
  if (incomplete) {
    w.start("testsuite").attribute("name", "corvane-report");
    // The report's own suite always holds exactly one testcase, and that testcase errors.
    counts(w, Counts{1, 0, 1, 0});
    w.start("properties");
    std::string text;
    // Each incomplete run appears twice: as a property and as one line of the error's text.
    for (const auto& run : fleet.incomplete) {
      w.start("property").attribute("name", "incomplete").attribute("value", incomplete_text(run)).end();
      text += incomplete_text(run) + "\n";
    }
    w.end();
    w.start("testcase").attribute("classname", "corvane-report").attribute("name", "run-ended");
    w.start("error").attribute("message", "the run did not end: hosts may be missing").attribute("type", "incomplete");
    w.text(text).end();
    w.end();
    w.end();
  }
  for (std::size_t h = 0; h < fleet.hosts.size(); ++h) {
    const HostRow& row = fleet.hosts[h];
    w.start("testsuite").name_attribute("name", row.name);
    counts(w, per_host[h]);
    // Only a host whose source has a time gets a timestamp attribute.
    if (row.source.time) w.attribute("timestamp", format_rfc3339(*row.source.time, ""));
    if (row.source.self_named)
      w.start("properties").start("property").attribute("name", "self_named").attribute("value", row.source.file).end().end();
    // The audit error comes before any check case. For a conflict, the rejected runs go into its
    // system-out.
    if (row.error) {
      w.start("testcase").name_attribute("classname", row.name).attribute("name", "audit");
      w.start("error").attribute("message", fmt::format("not audited: {}", row.error->reason)).attribute("type", row.error->stage).end();
      if (!row.conflicting.empty()) w.start("system-out").text(conflicting_text(row)).end();
      w.end();
    }
    for (const auto& cell : row.cells)
      if (cell) testcase(w, fleet, row, *cell, level);
    w.end();
  }
  w.end();
  return Unit{};
}

}  // namespace corvane::report
