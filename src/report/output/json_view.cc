/*
 * Writes a Fleet as one JSON object through a JsonWriter onto an OutputSink. The top-level
 * renderer calls one helper per member in a fixed order, and each helper opens and closes its own
 * arrays or objects so the writer's nesting stays balanced. Waiver references are indexes into
 * fleet.waivers, and matrix and history cells take their check id from the same position in
 * fleet.checks, so each host's cells must line up with that list. The string overload first sizes
 * its buffer from an estimate, then renders into it.
 */
#include "report/output/json_view.h"

#include "json/json_writer.h"
#include "result_document.h"
#include "utc_time.h"

namespace corvane::report {
namespace {

// Writes the string when present and JSON null otherwise; the helpers below turn optional times
// and statuses into optional strings so they can reuse it.
void text_or_null(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.value(*text);
  else
    w.null();
}

// Writes the strings in list order; an empty list still produces an empty array rather than null.
void strings(JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(s);
  w.end_array();
}

// An absent index writes null. A present index is used unchecked, so it must be valid for
// fleet.waivers. Only reason, expiry and line are copied here, because the full record already
// appears in the top-level waivers array.
void waiver_ref(JsonWriter& w, const Fleet& fleet, const std::optional<std::size_t>& index) {
  if (!index) return w.null();
  const Waiver& waiver = fleet.waivers[*index].waiver;
  w.begin_object();
  w.key("reason");
  w.value(waiver.reason);
  w.key("expires");
  w.value(waiver.expires);
  w.key("line");
  // Brace-initialising std::uint64_t rejects any narrowing conversion at compile time, so line
  // must be an unsigned type of at most 64 bits; the same holds for every counter written this way
  // below.
  w.value(std::uint64_t{waiver.line});
  w.end_object();
}

// The runs of a conflict with their results, counted nowhere.
void conflicting(JsonWriter& w, const std::vector<ConflictingRun>& runs) {
  w.begin_array();
  for (const auto& c : runs) {
    w.begin_object();
    w.key("file");
    w.value(c.source.file);
    w.key("byte");
    w.value(std::uint64_t{c.source.offset});
    w.key("origin_host");
    text_or_null(w, c.source.origin_host);
    w.key("collected");
    // Unlike the optional parse time in hosts(), collected is always present and always formatted.
    w.value(format_rfc3339(c.source.collected, "Z"));
    w.key("self_named");
    w.value(c.source.self_named);
    w.key("not_audited");
    // Uses the same shape as a host row: an object with stage and reason when the run failed, null
    // when it did not.
    if (c.error) {
      w.begin_object();
      w.key("stage");
      w.value(c.error->stage);
      w.key("reason");
      w.value(c.error->reason);
      w.end_object();
    } else {
      w.null();
    }
    w.key("results");
    w.begin_array();
    for (const auto& r : c.results) {
      w.begin_object();
      // Each result's members come from write_result_members rather than the inline fields used in
      // hosts(), and they carry no waiver reference.
      write_result_members(w, r);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// Writes one object per entry of fleet.hosts, in that order, so array positions follow the model's
// row order.
void hosts(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& row : fleet.hosts) {
    w.begin_object();
    w.key("name");
    w.value(row.name);
    w.key("origin_host");
    text_or_null(w, row.source.origin_host);
    w.key("file");
    w.value(row.source.file);
    w.key("time");
    // The optional time is formatted only when present; an absent one becomes null.
    text_or_null(w, row.source.time ? std::optional(format_rfc3339(*row.source.time, "Z")) : std::nullopt);
    w.key("collected");
    w.value(format_rfc3339(row.source.collected, "Z"));
    w.key("version");
    text_or_null(w, row.source.version);
    w.key("not_audited");
    if (row.error) {
      w.begin_object();
      w.key("stage");
      w.value(row.error->stage);
      w.key("reason");
      w.value(row.error->reason);
      w.end_object();
    } else {
      w.null();
    }
    w.key("results");
    w.begin_array();
    for (const auto& cell : row.cells) {
      // Empty cells, meaning checks this host has no result for, are skipped, so positions in
      // results do not correspond to positions in fleet.checks.
      if (!cell) continue;
      const CheckResult& r = cell->result;
      w.begin_object();
      w.key("check_id");
      w.value(r.check_id);
      w.key("status");
      w.value(status_text(r.status));
      w.key("output");
      w.value(r.output);
      w.key("suggestion");
      w.value(r.suggestion);
      w.key("timestamp");
      w.value(format_rfc3339(r.timestamp, "Z"));
      w.key("waived");
      waiver_ref(w, fleet, cell->waiver);
      w.end_object();
    }
    w.end_array();
    // Only where they apply, so that a view without them reads as before.
    if (row.source.self_named) {
      w.key("self_named");
      w.value(true);
    }
    // Conflicting runs are listed beside the host's own results and never merged into its cells.
    if (!row.conflicting.empty()) {
      w.key("conflicting");
      conflicting(w, row.conflicting);
    }
    w.end_object();
  }
  w.end_array();
}

// Maps host name to an object from check id to status. A host with no present cells, such as one
// that was not audited, becomes an empty object.
void matrix(JsonWriter& w, const Fleet& fleet) {
  w.begin_object();
  for (const auto& row : fleet.hosts) {
    w.key(row.name);
    w.begin_object();
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (!row.cells[c]) continue;
      // Position c in a row's cells names the check fleet.checks[c], so cells must never be longer
      // than checks.
      w.key(fleet.checks[c]);
      w.value(status_text(row.cells[c]->result.status));
    }
    w.end_object();
  }
  w.end_object();
}

// Each finding groups identical results across hosts, and every host in the group carries its own
// waiver reference or null.
void findings(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& g : fleet.findings) {
    w.begin_object();
    w.key("check_id");
    w.value(g.check_id);
    w.key("status");
    w.value(status_text(g.status));
    w.key("output");
    w.value(g.output);
    w.key("suggestion");
    w.value(g.suggestion);
    w.key("hosts");
    w.begin_array();
    for (const auto& h : g.hosts) {
      w.begin_object();
      w.key("host");
      w.value(h.host);
      w.key("waived");
      waiver_ref(w, fleet, h.waiver);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// Each drifting check lists its groups of hosts that share one output, with a flag on the groups
// marked as the minority.
void drift(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& d : fleet.drift) {
    w.begin_object();
    w.key("check_id");
    w.value(d.check_id);
    w.key("groups");
    w.begin_array();
    for (const auto& g : d.groups) {
      w.begin_object();
      w.key("output");
      w.value(g.output);
      w.key("hosts");
      strings(w, g.hosts);
      w.key("minority");
      w.value(g.minority);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// Writes statuses as text before and after; it is used for both regressions and fixes.
void changes(JsonWriter& w, const std::vector<StatusChange>& list) {
  w.begin_array();
  for (const auto& c : list) {
    w.begin_object();
    w.key("check_id");
    w.value(c.check_id);
    w.key("before");
    w.value(status_text(c.before));
    w.key("after");
    w.value(status_text(c.after));
    w.end_object();
  }
  w.end_array();
}

void diff(JsonWriter& w, const Fleet& fleet) {
  // No diff in the model gives a null member rather than an empty object.
  if (!fleet.diff) return w.null();
  w.begin_object();
  w.key("hosts");
  w.begin_array();
  for (const auto& h : fleet.diff->hosts) {
    w.begin_object();
    w.key("host");
    w.value(h.host);
    w.key("regressions");
    changes(w, h.regressions);
    w.key("fixes");
    changes(w, h.fixes);
    w.key("checks_appeared");
    strings(w, h.appeared);
    w.key("checks_disappeared");
    strings(w, h.disappeared);
    w.end_object();
  }
  w.end_array();
  w.key("hosts_appeared");
  strings(w, fleet.diff->appeared);
  w.key("hosts_disappeared");
  strings(w, fleet.diff->disappeared);
  w.end_object();
}

// Writes every waiver in full, with its match count and a derived state.
void waivers(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& s : fleet.waivers) {
    w.begin_object();
    w.key("check");
    w.value(s.waiver.check);
    w.key("hosts");
    w.value(s.waiver.hosts);
    w.key("reason");
    w.value(s.waiver.reason);
    w.key("expires");
    w.value(s.waiver.expires);
    w.key("status");
    text_or_null(w, s.waiver.status ? std::optional<std::string>(status_text(*s.waiver.status)) : std::nullopt);
    w.key("line");
    w.value(std::uint64_t{s.waiver.line});
    w.key("state");
    // The order of the tests matters: an expired waiver that never matched reads "expired", not
    // "unused". Only a waiver that is neither expired nor unused reads "applied".
    w.value(s.expired ? "expired" : s.unused() ? "unused" : "applied");
    w.key("matches");
    w.value(std::uint64_t{s.matches});
    w.end_object();
  }
  w.end_array();
}

void dropped(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& d : fleet.dropped) {
    w.begin_object();
    w.key("host");
    w.value(d.host);
    w.key("file");
    w.value(d.file);
    w.key("kept_file");
    // A conflict keeps no file, so kept_file is null for it whatever d.kept_file holds.
    text_or_null(w, d.conflict ? std::nullopt : std::optional(d.kept_file));
    w.key("why");
    // The order of the tests sets precedence: conflict wins over bound, and bound wins over older.
    w.value(d.conflict ? "conflict" : d.bound ? "bound" : "older");
    w.end_object();
  }
  w.end_array();
}

void summary(JsonWriter& w, const Summary& s) {
  w.begin_object();
  // Members come out in the order of this list. All eight counters must share one type, because
  // the braced list deduces a single std::initializer_list element type.
  for (auto [name, n] : {std::pair{"hosts", s.hosts}, std::pair{"not_audited", s.not_audited},
                         std::pair{"checks", s.checks}, std::pair{"pass", s.pass}, std::pair{"fail", s.fail},
                         std::pair{"warn", s.warn}, std::pair{"waived", s.waived}, std::pair{"drifting", s.drifting}}) {
    w.key(name);
    w.value(std::uint64_t{n});
  }
  w.end_object();
}

// Formats a present time as RFC 3339 with a Z suffix; an absent time becomes null.
void time_or_null(JsonWriter& w, const std::optional<UtcTime>& t) {
  text_or_null(w, t ? std::optional(format_rfc3339(*t, "Z")) : std::nullopt);
}

// Lists each run that did not end, with its optional start time and optional problem text.
void incomplete(JsonWriter& w, const Fleet& fleet) {
  w.begin_array();
  for (const auto& run : fleet.incomplete) {
    w.begin_object();
    w.key("marker");
    w.value(run.marker);
    w.key("started");
    time_or_null(w, run.started);
    w.key("hosts");
    w.value(std::uint64_t{run.hosts});
    w.key("problem");
    text_or_null(w, run.problem);
    w.end_object();
  }
  w.end_array();
}

void history(JsonWriter& w, const Fleet& fleet) {
  // Without history the member is null, as the test for a plain fleet expects.
  if (!fleet.history) return w.null();
  w.begin_object();
  w.key("runs");
  w.begin_array();
  for (const auto& run : fleet.history->runs) {
    w.begin_object();
    w.key("time");
    w.value(format_rfc3339(run.time, "Z"));
    w.key("source");
    // An empty source string is written as null rather than as "".
    text_or_null(w, run.source.empty() ? std::nullopt : std::optional(run.source));
    for (auto [name, n] : {std::pair{"hosts", run.hosts}, std::pair{"not_audited", run.not_audited},
                           std::pair{"fail", run.fail}, std::pair{"warn", run.warn}, std::pair{"waived", run.waived}}) {
      w.key(name);
      w.value(std::uint64_t{n});
    }
    // Only for a run that did not end: a complete run's entry stays as it was.
    if (run.incomplete) {
      w.key("incomplete");
      w.value(true);
    }
    w.end_object();
  }
  w.end_array();
  w.key("left_out");
  // left_out is copied as stored; this code does not derive it.
  w.value(std::uint64_t{fleet.history->left_out});
  w.key("findings");
  w.begin_array();
  // Walks every host and cell and writes only cells that carry a streak. Here waived is a boolean,
  // not the waiver object that hosts() writes.
  for (const auto& row : fleet.hosts) {
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const auto& cell = row.cells[c];
      if (!cell || !cell->streak) continue;
      const Streak& s = *cell->streak;
      w.begin_object();
      w.key("host");
      w.value(row.name);
      w.key("check_id");
      w.value(fleet.checks[c]);
      w.key("status");
      w.value(status_text(cell->result.status));
      w.key("waived");
      w.value(cell->waiver.has_value());
      w.key("since");
      w.value(format_rfc3339(s.since, "Z"));
      w.key("runs");
      w.value(std::uint64_t{s.runs});
      w.key("not_audited");
      w.value(std::uint64_t{s.not_audited});
      w.key("last_pass");
      time_or_null(w, s.last_pass);
      w.key("changes");
      w.value(std::uint64_t{s.changes});
      w.key("flapping");
      w.value(s.flapping());
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
}

// An upper bound of the document's size, so that the text is allocated once:
// pages reserved but never written cost no memory.
std::size_t size_bound(const Fleet& fleet) {
  // Adds fixed sums per entry to cover keys and layout, plus per-byte weights for free text. For
  // example, a host named "stor1" with a 10-byte file name and no error adds 1024 + 8*15 = 1144. A
  // cell with 42 bytes of output, suggestion and id adds 512 + 6*42 = 764.
  std::size_t n = 4096;
  for (const auto& row : fleet.hosts) {
    n += 1024 + 8 * (row.name.size() + row.source.file.size()) + (row.error ? 8 * row.error->reason.size() : 0);
    for (const auto& cell : row.cells)
      if (cell) n += 512 + 6 * (cell->result.output.size() + cell->result.suggestion.size() + cell->result.check_id.size());
  }
  for (const auto& g : fleet.findings) n += 512 + 6 * (g.output.size() + g.suggestion.size()) + 128 * g.hosts.size();
  for (const auto& d : fleet.drift)
    for (const auto& g : d.groups) n += 256 + 6 * g.output.size() + 64 * g.hosts.size();
  if (fleet.history) {
    n += 256 * fleet.history->runs.size();
    for (const auto& row : fleet.hosts)
      for (const auto& cell : row.cells)
        if (cell && cell->streak) n += 512 + 8 * (row.name.size() + cell->result.check_id.size());
  }
  return n;
}

}  // namespace

// Reserves once from the estimate and then renders. On failure the error is passed through and the
// partial text is discarded.
Result<std::string> render_fleet_json(const Fleet& fleet) {
  StringSink sink;
  sink.reserve(size_bound(fleet));
  if (auto done = render_fleet_json(fleet, sink); !done) return done.error();
  return sink.take();
}

// Writes the top-level members in a fixed order. history is always present, possibly null, while
// incomplete appears only when some run did not end.
Result<Unit> render_fleet_json(const Fleet& fleet, OutputSink& sink) {
  JsonWriter w(sink);
  w.begin_object();
  w.key("generated");
  w.value(format_rfc3339(fleet.generated, "Z"));
  w.key("checks");
  strings(w, fleet.checks);
  w.key("hosts");
  hosts(w, fleet);
  w.key("matrix");
  matrix(w, fleet);
  w.key("findings");
  findings(w, fleet);
  w.key("drift");
  drift(w, fleet);
  w.key("diff");
  diff(w, fleet);
  w.key("waivers");
  waivers(w, fleet);
  w.key("dropped");
  dropped(w, fleet);
  w.key("history");
  history(w, fleet);
  // Only in a view with a run that did not end: a complete one stays as it was.
  if (!fleet.incomplete.empty()) {
    w.key("incomplete");
    incomplete(w, fleet);
  }
  w.key("summary");
  summary(w, fleet.summary);
  w.end_object();
  // The line feed goes straight into the sink's buffer after the writer closes the root object,
  // which is why the text ends in "}\n".
  sink.buffer() += '\n';
  return Unit{};
}

}  // namespace corvane::report
