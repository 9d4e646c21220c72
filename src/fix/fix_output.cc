/*
 * Turns a run's views into what corvane-fix prints. view_of copies a CheckPlan into a CheckView
 * with every change not yet done, for the driver to fill with outcomes and statuses;
 * render_fix_text and render_fix_json then read the whole RunView. The text passes every host text
 * through visible_name, while the JSON writes texts without it and writes absent values as null.
 */
#include "fix/fix_output.h"

#include <fmt/format.h>

#include "json/json_writer.h"
#include "text.h"

namespace corvane {
namespace {

// The single place where host texts in the text form pass through visible_name.
std::string shown(std::string_view text) { return visible_name(text); }

// An absent text is written as JSON null, not as an empty string.
void text_or_null(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.value(*text);
  else
    w.null();
}

void status_or_null(JsonWriter& w, const std::optional<Status>& s) {
  if (s)
    w.value(status_text(*s));
  else
    w.null();
}

}  // namespace

CheckView view_of(const CheckPlan& plan) {
  CheckView v;
  v.check_id = plan.check_id;
  v.status = plan.status;
  for (const auto& c : plan.changes) v.changes.push_back(ChangeView{c.what, c.where, c.from, c.to, false, std::nullopt});
  v.manual = plan.manual;
  v.refused = plan.refused;
  return v;
}

std::string render_fix_text(const RunView& run) {
  std::string out;
  // The mode decides the direction and wording of each change line.
  const bool undo = run.mode == "undo";
  for (const auto& c : run.checks) {
    out += fmt::format("{}: {}\n", shown(c.check_id), c.status ? status_text(*c.status) : "not run");
    for (const auto& ch : c.changes) {
      // An undo goes back: from what the change made to what it found.
      const std::string& a = undo ? ch.to : ch.from;
      const std::string& b = undo ? ch.from : ch.to;
      std::string line = fmt::format("{} {}: {} \u2192 {}", shown(ch.what), shown(ch.where), shown(a), shown(b));
      // E.g. an undone install reads 'restored: install the write-through rule PATH: write-through
      // rule present → no rule file'.
      if (undo) line = (ch.done ? "restored: " : "not restored: ") + line;
      out += fmt::format("  {}\n", line);
      // The error line follows its change: 'why' in an undo, 'failed' otherwise.
      if (ch.error) out += fmt::format("  {}: {}\n", undo ? "why" : "failed", shown(*ch.error));
    }
    if (c.manual) out += fmt::format("  manual: {}\n", shown(*c.manual));
    if (c.refused) out += fmt::format("  refused: {}\n", shown(*c.refused));
    if (c.status_after) out += fmt::format("  now: {}\n", status_text(*c.status_after));
  }
  if (run.record) out += fmt::format("record: {}\n", shown(*run.record));
  return out;
}

std::string render_fix_json(const RunView& run) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The comma operator runs key before value, keeping each pair on one line.
  w.key("host"), w.value(run.host);
  w.key("mode"), w.value(run.mode);
  w.key("checks");
  w.begin_array();
  for (const auto& c : run.checks) {
    w.begin_object();
    w.key("check_id"), w.value(c.check_id);
    w.key("status"), status_or_null(w, c.status);
    w.key("changes");
    w.begin_array();
    for (const auto& ch : c.changes) {
      w.begin_object();
      w.key("what"), w.value(ch.what);
      w.key("where"), w.value(ch.where);
      w.key("from"), w.value(ch.from);
      w.key("to"), w.value(ch.to);
      w.key("done"), w.value(ch.done);
      w.key("error"), text_or_null(w, ch.error);
      w.end_object();
    }
    w.end_array();
    w.key("manual"), text_or_null(w, c.manual);
    w.key("refused"), text_or_null(w, c.refused);
    w.key("status_after"), status_or_null(w, c.status_after);
    w.end_object();
  }
  w.end_array();
  w.key("errors");
  w.begin_array();
  for (const auto& e : run.errors) w.value(e);
  w.end_array();
  w.key("record"), text_or_null(w, run.record);
  // The driver sets only 0 or 1 here, so the unsigned cast keeps the number as it is.
  w.key("exit_status"), w.value(static_cast<std::uint64_t>(run.exit_status));
  w.end_object();
  // A final newline ends the one document.
  out += '\n';
  return out;
}

}  // namespace corvane
