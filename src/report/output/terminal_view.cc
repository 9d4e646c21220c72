/*
 * Renders a fleet as plain or coloured terminal text. The output starts with a status matrix,
 * followed by sections for hosts named otherwise, self-named hosts, dropped and conflicting runs,
 * findings with waivers and streaks, drift, changes, waiver problems and incomplete runs, and ends
 * with the summary. Each section helper returns empty text when it has nothing to show, so
 * render_terminal just sends the sections through the sink in a fixed order. The render functions
 * write input texts exactly as they are. terminal_safe_fleet, which uses visible_host_names,
 * rewrites a copy of the fleet beforehand so that host names go through visible_name and other
 * input texts go through escape_visible.
 */
#include "report/output/terminal_view.h"

#include <algorithm>
#include <fmt/format.h>

#include "check_result.h"
#include "result_table.h"
#include "text.h"
#include "utc_time.h"

namespace corvane::report {
namespace {

// Each line gets the prefix. When split_lines yields no line, the prefix alone is written, so an
// empty output still takes up one line under its heading.
std::string indented(std::string_view text, std::string_view prefix) {
  std::string out;
  for (auto line : split_lines(text)) out += fmt::format("{}{}\n", prefix, line);
  if (out.empty()) out = fmt::format("{}\n", prefix);
  return out;
}

// The matrix pads host names up to this many bytes; a longer name is cut
// there (the findings name it whole), so one name cannot widen every row.
constexpr std::size_t kHostColumn = 40;

// Cuts the name at 37 bytes and appends the three-byte ellipsis, so a cut name is at most 40
// bytes. For example, a 41-byte ASCII name becomes 37 bytes plus the ellipsis, 40 bytes in all.
std::string column_name(const std::string& name) {
  if (name.size() <= kHostColumn) return name;
  std::size_t keep = kHostColumn - 3;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + "\u2026";
}

std::string matrix(const Fleet& fleet, std::size_t width, bool colour) {
  // The host column is at least as wide as "HOST" and at most kHostColumn, whatever the host names
  // are.
  std::size_t host_width = 4;
  for (const auto& row : fleet.hosts) host_width = std::max(host_width, std::min(row.name.size(), kHostColumn));
  auto total = [&](const std::vector<std::string>& labels) {
    std::size_t w = host_width;
    // Each column takes two separator spaces plus its label, and is never narrower than five so
    // that WARN plus the waiver star fits. For hosts of five bytes and the labels
    // disk-io-scheduler, hba-firmware and samba-version, the total is 5 + 19 + 14 + 15 = 53.
    for (const auto& l : labels) w += 2 + std::max<std::size_t>(l.size(), 5);
    return w;
  };
  std::vector<std::string> labels = fleet.checks;
  // The check is strictly greater, so a matrix exactly as wide as the terminal keeps its full
  // labels.
  bool short_labels = total(labels) > width;
  if (short_labels)
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = fmt::format("C{}", i + 1);
  std::string out = fmt::format("{:<{}}", "HOST", host_width);
  for (const auto& l : labels) out += fmt::format("  {:<{}}", l, std::max<std::size_t>(l.size(), 5));
  out += "\n";
  bool any_waived = false;
  for (const auto& row : fleet.hosts) {
    out += fmt::format("{:<{}}", column_name(row.name), host_width);
    if (row.error) {
      // An error row shows its stage and reason where the cells would be. The continue skips the
      // cell loop, so an error row's cells are never read.
      out += fmt::format("  not audited ({}): {}\n", row.error->stage, row.error->reason);
      continue;
    }
    for (std::size_t c = 0; c < labels.size(); ++c) {
      std::size_t w = std::max<std::size_t>(labels[c].size(), 5);
      // Cells are indexed by check position, so each audited row is expected to have one cell slot
      // per entry of fleet.checks. An empty slot prints "-".
      const auto& cell = row.cells[c];
      if (!cell) {
        out += fmt::format("  {:<{}}", "-", w);
        continue;
      }
      any_waived = any_waived || cell->waiver.has_value();
      std::string text = fmt::format("{}{}", status_text(cell->result.status), cell->waiver ? "*" : "");
      // Padding happens before paint, so colour codes add nothing to the column width.
      out += "  " + paint(fmt::format("{:<{}}", text, w), status_colour(cell->result.status), colour);
    }
    out += "\n";
  }
  if (short_labels) {
    out += "\n";
    // The legend maps each short label back to the full name held in fleet.checks.
    for (std::size_t i = 0; i < labels.size(); ++i) out += fmt::format("{:<4} {}\n", labels[i], fleet.checks[i]);
  }
  // The footnote for the star appears only when at least one cell was waived.
  if (any_waived) out += "* waived\n";
  return out;
}

// "since 2025-01-31T09:15:02Z on node1 (4 runs, 1 not audited; last passed …) FLAPPING: 3 changes"
std::string streak_line(const std::string& host, const Streak& s) {
  std::string line = fmt::format("    since {} on {} ({}", format_rfc3339(s.since, "Z"), host,
                                 s.runs == 1 ? std::string("1 run") : fmt::format("{} runs", s.runs));
  if (s.not_audited > 0) line += fmt::format(", {} not audited", s.not_audited);
  // Without a recorded pass, the line says no pass was seen instead of giving a time.
  line += s.last_pass ? fmt::format("; last passed {})", format_rfc3339(*s.last_pass, "Z")) : std::string("; no pass seen)");
  // Whether a streak counts as flapping is decided by Streak::flapping(). The line only reports
  // the change count.
  if (s.flapping()) line += fmt::format(" FLAPPING: {} status changes", s.changes);
  return line + "\n";
}

std::string findings(const Fleet& fleet, bool colour) {
  if (fleet.findings.empty()) return "";
  std::string out = "\nFindings:\n";
  for (const auto& g : fleet.findings) {
    std::vector<std::string> names;
    for (const auto& h : g.hosts) names.push_back(h.host);
    out += fmt::format("{} {} on {}: {}\n", g.check_id, paint(status_text(g.status), status_colour(g.status), colour),
                       g.hosts.size() == 1 ? "1 host" : fmt::format("{} hosts", g.hosts.size()), join(names, ", "));
    out += indented(g.output, "    ");
    if (!g.suggestion.empty()) out += indented(g.suggestion, "    \u21b3 Suggestion: ");
    for (const auto& h : g.hosts) {
      if (!h.waiver) continue;
      // h.waiver is an index into fleet.waivers, and it is dereferenced only after the check that
      // it is set.
      const Waiver& w = fleet.waivers[*h.waiver].waiver;
      out += fmt::format("    waived on {} until {}: {}\n", h.host, w.expires, w.reason);
    }
    // All waiver lines of a group come first, then all streak lines, rather than interleaving the
    // two per host.
    for (const auto& h : g.hosts)
      if (h.streak) out += streak_line(h.host, *h.streak);
  }
  return out;
}

std::string drift(const Fleet& fleet) {
  if (fleet.drift.empty()) return "";
  std::string out = "\nDrift:\n";
  for (const auto& d : fleet.drift) {
    out += fmt::format("{}\n", d.check_id);
    for (const auto& g : d.groups) {
      out += fmt::format("  {}{}: {}\n", g.hosts.size() == 1 ? "1 host" : fmt::format("{} hosts", g.hosts.size()),
                         g.minority ? " (minority)" : "", join(g.hosts, ", "));
      out += indented(g.output, "      ");
    }
  }
  return out;
}

std::string changes(const std::vector<StatusChange>& list) {
  std::vector<std::string> parts;
  for (const auto& c : list)
    parts.push_back(fmt::format("{} {}\u2192{}", c.check_id, status_text(c.before), status_text(c.after)));
  return join(parts, ", ");
}

std::string diff(const Fleet& fleet) {
  if (!fleet.diff) return "";
  const FleetDiff& d = *fleet.diff;
  std::string out = "\nChanges since the older run:\n";
  // When a diff exists, its heading is always printed, with "none" when no host or check changed.
  if (d.hosts.empty() && d.appeared.empty() && d.disappeared.empty()) return out + "  none\n";
  for (const auto& h : d.hosts) {
    out += fmt::format("{}\n", h.host);
    if (!h.regressions.empty()) out += fmt::format("  regressions: {}\n", changes(h.regressions));
    if (!h.fixes.empty()) out += fmt::format("  fixes: {}\n", changes(h.fixes));
    if (!h.appeared.empty()) out += fmt::format("  checks appeared: {}\n", join(h.appeared, ", "));
    if (!h.disappeared.empty()) out += fmt::format("  checks disappeared: {}\n", join(h.disappeared, ", "));
  }
  if (!d.appeared.empty()) out += fmt::format("hosts appeared: {}\n", join(d.appeared, ", "));
  if (!d.disappeared.empty()) out += fmt::format("hosts disappeared: {}\n", join(d.disappeared, ", "));
  return out;
}

std::string waivers(const Fleet& fleet) {
  std::string out;
  for (const auto& w : fleet.waivers) {
    // Only waivers that expired or matched nothing are listed. When a waiver is both, it is
    // reported as expired.
    if (!w.expired && !w.unused()) continue;
    out += fmt::format("  {}: {} on {} (line {}, {} {}): {}\n", w.expired ? "expired" : "unused", w.waiver.check,
                       w.waiver.hosts, w.waiver.line, w.expired ? "expired after" : "expires after", w.waiver.expires,
                       w.waiver.reason);
  }
  return out.empty() ? out : "\nWaivers:\n" + out;
}

std::string named_otherwise(const Fleet& fleet) {
  std::string out;
  for (const auto& row : fleet.hosts)
    if (row.source.origin_host) out += fmt::format("  {}: its document names it {}\n", row.name, *row.source.origin_host);
  return out.empty() ? out : "\nHosts whose documents name them otherwise:\n" + out;
}

std::string self_named(const Fleet& fleet) {
  std::string out;
  for (const auto& row : fleet.hosts)
    if (row.source.self_named) out += fmt::format("  {}: named by its document in {}\n", row.name, row.source.file);
  return out.empty() ? out : "\nSelf-named hosts (no collector name binds their input):\n" + out;
}

std::string dropped(const Fleet& fleet) {
  if (fleet.dropped.empty()) return "";
  std::string out = "\nDropped runs:\n";
  // The conflict case is tested first, then a self-named document dropped for a bound one.
  // Anything else was replaced by a newer run.
  for (const auto& d : fleet.dropped)
    out += d.conflict ? fmt::format("  {}: dropped {} (conflicting documents: none is counted)\n", d.host, d.file)
           : d.bound  ? fmt::format("  {}: dropped {} (a self-named document; {} is bound to the host)\n", d.host,
                                    d.file, d.kept_file)
                      : fmt::format("  {}: dropped {} (the newer run in {} is shown)\n", d.host, d.file, d.kept_file);
  return out;
}

// The results of each run of a conflict: failing closed hides no finding.
std::string conflicting(const Fleet& fleet, bool colour) {
  std::string out;
  for (const auto& row : fleet.hosts) {
    for (const auto& c : row.conflicting) {
      // The byte offset tells apart several documents that come from the same file, as in the
      // combined.tsv case.
      out += fmt::format("  {}: {} (byte {}){}\n", row.name, c.source.file, c.source.offset,
                         c.source.origin_host ? fmt::format(", its document names it {}", *c.source.origin_host) : "");
      if (c.error) out += fmt::format("    not audited ({}): {}\n", c.error->stage, c.error->reason);
      for (const auto& r : c.results) {
        out += fmt::format("    {} {}\n", r.check_id, paint(status_text(r.status), status_colour(r.status), colour));
        out += indented(r.output, "      ");
        if (!r.suggestion.empty()) out += indented(r.suggestion, "      \u21b3 Suggestion: ");
      }
    }
  }
  return out.empty() ? out : "\nConflicting runs (the host is not audited; these results count nowhere):\n" + out;
}

// A run that did not end, a line each, just above the summary it qualifies.
std::string incomplete(const Fleet& fleet) {
  std::string out;
  // Earlier runs with an empty source are skipped. Current runs that did not end come after the
  // earlier ones, so together they sit just above the summary.
  if (fleet.history)
    for (const auto& run : fleet.history->runs)
      if (run.incomplete && !run.source.empty())
        out += fmt::format("Incomplete earlier run: {} ({}): it did not end; the hosts it lacks were not audited\n",
                           run.source, format_rfc3339(run.time, "Z"));
  for (const auto& run : fleet.incomplete) out += fmt::format("Incomplete run: {}\n", incomplete_text(run));
  return out.empty() ? out : "\n" + out;
}

std::string summary(const Fleet& fleet, bool colour) {
  const Summary& s = fleet.summary;
  std::string out = "\n===== FLEET SUMMARY =====\n";
  out += fmt::format("Hosts            : {}\n", s.hosts);
  out += fmt::format("Not audited      : {}\n", s.not_audited);
  out += fmt::format("Checks           : {}\n", s.checks);
  out += render_status_counts(s.pass, s.fail, s.warn, colour);
  out += fmt::format("Waived           : {}\n", s.waived);
  out += fmt::format("Drifting checks  : {}\n", s.drifting);
  out += "=========================\n";
  return out;
}

}  // namespace

std::size_t terminal_width() {
  if (auto columns = platform().env("COLUMNS").text()) {
    // COLUMNS is trimmed first, so " 80\n" gives 80. A zero, a non-number or a value rejected by
    // parse_unsigned with its 100000 argument falls through to the next source.
    if (auto n = parse_unsigned(trim(*columns), 100000); n && *n > 0) return *n;
  }
  // The terminal is asked for its width only when stdout is a terminal, so a pipe gets 100 even if
  // a column count is known.
  if (platform().stdout_is_terminal()) {
    if (auto columns = platform().terminal_columns()) return *columns;
  }
  return 100;
}

// Takes the fleet by value and returns the rewritten copy. Here host names pass only through
// visible_name; the host named in a conflicting run's source is left for terminal_safe_fleet to
// escape.
Fleet visible_host_names(Fleet fleet) {
  auto name = [](std::string& text) { text = visible_name(text); };
  auto names = [&](std::vector<std::string>& texts) {
    for (auto& t : texts) name(t);
  };
  for (auto& row : fleet.hosts) {
    name(row.name);
    if (row.source.origin_host) name(*row.source.origin_host);
  }
  for (auto& d : fleet.dropped) name(d.host);
  for (auto& g : fleet.findings)
    for (auto& h : g.hosts) name(h.host);
  for (auto& d : fleet.drift)
    for (auto& g : d.groups) names(g.hosts);
  if (fleet.diff) {
    for (auto& h : fleet.diff->hosts) name(h.host);
    names(fleet.diff->appeared);
    names(fleet.diff->disappeared);
  }
  return fleet;
}

Fleet terminal_safe_fleet(Fleet fleet) {
  // Host names are rewritten first by visible_name and then left out of the escape_visible passes
  // below, so no name is escaped twice.
  fleet = visible_host_names(std::move(fleet));
  auto safe = [](std::string& text) { text = escape_visible(text); };
  auto safe_all = [&](std::vector<std::string>& texts) {
    for (auto& t : texts) safe(t);
  };
  auto safe_result = [&](CheckResult& r) {
    safe(r.check_id);
    safe(r.output);
    safe(r.suggestion);
  };
  safe_all(fleet.checks);
  for (auto& row : fleet.hosts) {
    safe(row.source.file);
    // The version goes through visible_name rather than escape_visible, just like host names.
    if (row.source.version) *row.source.version = visible_name(*row.source.version);
    if (row.error) {
      safe(row.error->stage);
      safe(row.error->reason);
    }
    for (auto& cell : row.cells)
      if (cell) safe_result(cell->result);
    for (auto& c : row.conflicting) {
      safe(c.source.file);
      if (c.source.origin_host) safe(*c.source.origin_host);
      if (c.error) {
        safe(c.error->stage);
        safe(c.error->reason);
      }
      for (auto& r : c.results) safe_result(r);
    }
  }
  for (auto& w : fleet.waivers) {
    safe(w.waiver.check);
    safe(w.waiver.hosts);
    safe(w.waiver.reason);
    safe(w.waiver.expires);
  }
  for (auto& d : fleet.dropped) {
    safe(d.file);
    safe(d.kept_file);
  }
  if (fleet.history)
    for (auto& run : fleet.history->runs) safe(run.source);
  for (auto& run : fleet.incomplete) {
    safe(run.marker);
    if (run.problem) safe(*run.problem);
  }
  for (auto& g : fleet.findings) {
    safe(g.check_id);
    safe(g.output);
    safe(g.suggestion);
  }
  for (auto& d : fleet.drift) {
    safe(d.check_id);
    for (auto& g : d.groups) safe(g.output);
  }
  if (fleet.diff) {
    for (auto& h : fleet.diff->hosts) {
      for (auto& c : h.regressions) safe(c.check_id);
      for (auto& c : h.fixes) safe(c.check_id);
      safe_all(h.appeared);
      safe_all(h.disappeared);
    }
  }
  return fleet;
}

std::string render_terminal(const Fleet& fleet, std::size_t width, bool colour) {
  StringSink sink;
  // Builds the same text as the streamed form by collecting every part in a StringSink.
  render_terminal(fleet, width, colour, sink);
  return sink.take();
}

void render_terminal(const Fleet& fleet, std::size_t width, bool colour, OutputSink& sink) {
  // Each section is built whole (the largest, the matrix, is a line per host), then handed on.
  auto part = [&sink](const std::string& text) {
    // Each section is appended to the sink's buffer and then spilled, so the output leaves in one
    // part per section rather than all at the end. Empty sections append nothing.
    sink.buffer() += text;
    sink.spill();
  };
  part(matrix(fleet, width, colour));
  part(named_otherwise(fleet));
  part(self_named(fleet));
  part(dropped(fleet));
  part(conflicting(fleet, colour));
  part(findings(fleet, colour));
  part(drift(fleet));
  part(diff(fleet));
  part(waivers(fleet));
  part(incomplete(fleet));
  part(summary(fleet, colour));
}

}  // namespace corvane::report
