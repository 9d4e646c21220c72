/*
 * Renders the fleet as four gauge families in the text exposition format, each opened by its HELP
 * and TYPE lines. Each check cell writes one sample per status, 1 for its own status and 0 for the
 * others, so a check gives three lines. Hosts whose row has an error still get their per-check
 * lines but are left out of the counts and timestamps. Build info has one line per distinct
 * version.
 */
#include "report/prometheus.h"

#include <fmt/format.h>

#include <set>

namespace corvane::report {
namespace {

// The order of the samples for each host; the counts below index three slots by a status's integer
// value, so every status here must convert to 0, 1 or 2.
constexpr Status kStatuses[] = {Status::PASS, Status::FAIL, Status::WARN};

std::string family(std::string_view name, std::string_view help) {
  return fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

}  // namespace

std::string label_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

Result<std::string> render_prometheus(const Fleet& fleet) {
  std::string out = family("corvane_audit_check_status",
                           "Status of a check on a host: 1 for the status it has, 0 for the others.");
  for (const auto& row : fleet.hosts) {
    std::string host = label_escape(row.name);
    for (const auto& cell : row.cells) {
      if (!cell) continue;
      std::string id = label_escape(cell->result.check_id);
      for (Status s : kStatuses)
        out += fmt::format("corvane_audit_check_status{{host=\"{}\",check_id=\"{}\",status=\"{}\"}} {}\n", host, id,
                           status_text(s), cell->result.status == s ? 1 : 0);
    }
  }
  out += family("corvane_audit_checks", "Number of checks per status on a host.");
  for (const auto& row : fleet.hosts) {
    if (row.error) continue;
    // A null cell counts under no status, so the three counts can sum to less than the number of
    // cells.
    std::size_t counts[3] = {0, 0, 0};
    for (const auto& cell : row.cells)
      if (cell) ++counts[static_cast<int>(cell->result.status)];
    for (Status s : kStatuses)
      out += fmt::format("corvane_audit_checks{{host=\"{}\",status=\"{}\"}} {}\n", label_escape(row.name),
                         status_text(s), counts[static_cast<int>(s)]);
  }
  out += family("corvane_audit_last_run_timestamp_seconds", "Time of the audit run shown for a host, in seconds since the epoch.");
  for (const auto& row : fleet.hosts) {
    if (row.error) continue;
    // The run's own time when the source has one, else the collection time; nanoseconds are
    // zero-padded to nine digits, so 5 s and 20 ns print as 5.000000020.
    out += fmt::format("corvane_audit_last_run_timestamp_seconds{{host=\"{}\"}} {}.{:09}\n", label_escape(row.name),
                       row.source.time.value_or(row.source.collected).seconds,
                       row.source.time.value_or(row.source.collected).nanos);
  }
  out += family("corvane_audit_build_info", "Version of corvane-audit that produced the runs; always 1.");
  // The set drops duplicate versions and sorts them, so each appears once in the same order
  // whatever the order of the hosts.
  std::set<std::string> versions;
  for (const auto& row : fleet.hosts)
    if (row.source.version) versions.insert(*row.source.version);
  for (const auto& v : versions) out += fmt::format("corvane_audit_build_info{{version=\"{}\"}} 1\n", label_escape(v));
  return out;
}

}  // namespace corvane::report
