/*
 * Writes the fleet view in the Prometheus text exposition format as gauge families, through an
 * Exposition that appends straight into an OutputSink's buffer. The Exposition calls spill before
 * each family header and each sample, so finished text can be handed on while the rest is still
 * being written. Label values from input go through visible_name and then label_escape. Families
 * for history, self-named hosts and incomplete runs appear only when the fleet has them, so other
 * fleets keep the same set of series.
 */
#include "report/output/prometheus_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "text.h"

namespace corvane::report {
namespace {

// The order in which per-status samples are written; counts below is indexed by each status's
// integer value, with one slot per entry here.
constexpr Status kStatuses[] = {Status::PASS, Status::FAIL, Status::WARN};

}  // namespace

// Only backslash, double quote and newline are escaped, each as a backslash pair, so a"b becomes
// a\"b; every other byte passes through unchanged.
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

std::string label_value(std::string_view text) {
  return label_escape(visible_name(text));
}

std::string sample_value(std::uint64_t n) { return std::to_string(n); }

std::string seconds_value(const UtcTime& t) {
  // Non-negative times, and negative times with no nanoseconds, print as the seconds, then
  // nine-digit nanos; {5, 20} gives 5.000000020.
  if (t.seconds >= 0 || t.nanos == 0) return fmt::format("{}.{:09}", t.seconds, t.nanos);
  // -1 s + 0.25 s is -0.75 s: the whole seconds move one towards zero.
  std::uint64_t whole = static_cast<std::uint64_t>(-(t.seconds + 1));
  // Example: {-2, 250000000} is -1.75 s, so whole is 1 and the fraction is 750000000, giving
  // -1.750000000.
  return fmt::format("-{}.{:09}", whole, 1000000000u - t.nanos);
}

void Exposition::family(std::string_view name, std::string_view help) {
  // out_ is the sink's own buffer, so spilling first lets the sink hand on the previous family's
  // samples before this header is appended.
  sink_.spill();
  family_ = name;
  out_ += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

void Exposition::sample(std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
                        std::string_view value) {
  sink_.spill();
  // A sample line is the family name, then optional braces of name="value" pairs joined by commas,
  // then a space and the value; with no labels the braces are left out.
  out_ += family_;
  if (labels.size() != 0) {
    // sep is the opening brace for the first pair and a comma for the rest, so no trailing comma
    // is written.
    char sep = '{';
    for (const auto& [name, text] : labels) {
      out_ += sep;
      out_ += name;
      out_ += "=\"";
      out_ += label_value(text);
      out_ += '"';
      sep = ',';
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += value;
  out_ += '\n';
}

Result<std::string> render_prometheus(const Fleet& fleet) {
  return render_to_string([&](OutputSink& sink) { return render_prometheus(fleet, sink); });
}

Result<Unit> render_prometheus(const Fleet& fleet, OutputSink& sink) {
  Exposition e(sink);
  e.family("corvane_audit_check_status", "Status of a check on a host: 1 for the status it has, 0 for the others.");
  for (const auto& row : fleet.hosts) {
    for (const auto& cell : row.cells) {
      // Empty cells give no samples; each filled cell gets three, exactly one of them 1.
      if (!cell) continue;
      for (Status s : kStatuses)
        e.sample({{"host", row.name}, {"check_id", cell->result.check_id}, {"status", status_text(s)}},
                 sample_value(cell->result.status == s ? 1 : 0));
    }
  }
  e.family("corvane_audit_check_waived", "1 when the finding of a check on a host is waived, else 0.");
  for (const auto& row : fleet.hosts)
    for (const auto& cell : row.cells)
      if (cell) e.sample({{"host", row.name}, {"check_id", cell->result.check_id}}, sample_value(cell->waiver ? 1 : 0));
  // Since when a finding stands is known only from a history of runs.
  if (fleet.history) {
    e.family("corvane_audit_finding_since_timestamp_seconds",
             "Start of the current unbroken streak of an unwaived finding at its status, in seconds since the epoch.");
    for (const auto& row : fleet.hosts)
      for (const auto& cell : row.cells)
        if (cell && cell->streak && !cell->waiver)
          e.sample({{"host", row.name}, {"check_id", cell->result.check_id}}, seconds_value(cell->streak->since));
  }
  e.family("corvane_audit_checks", "Number of checks per status on a host.");
  for (const auto& row : fleet.hosts) {
    // Hosts that were not audited get no counts at all, rather than counts of zero.
    if (row.error) continue;
    std::size_t counts[3] = {0, 0, 0};
    for (const auto& cell : row.cells)
      if (cell) ++counts[static_cast<int>(cell->result.status)];
    for (Status s : kStatuses)
      e.sample({{"host", row.name}, {"status", status_text(s)}}, sample_value(counts[static_cast<int>(s)]));
  }
  // Every host of the view has these, so that a host that stops being
  // audited keeps its series instead of vanishing.
  e.family("corvane_audit_host_audited", "1 when the host was audited, 0 when it was not.");
  // A host with an error reports 0 here and 1 for its stage in the next family.
  for (const auto& row : fleet.hosts) e.sample({{"host", row.name}}, sample_value(row.error ? 0 : 1));
  e.family("corvane_audit_host_not_audited_reason",
           "Why a host was not audited: 1 for its reason, 0 for the others (all 0 when it was audited).");
  for (const auto& row : fleet.hosts)
    for (const char* reason : kNotAuditedStages)
      e.sample({{"host", row.name}, {"reason", reason}}, sample_value(row.error && row.error->stage == reason ? 1 : 0));
  // Only where an input is self-named, so that a fleet of bound inputs keeps its series as they were.
  if (std::any_of(fleet.hosts.begin(), fleet.hosts.end(), [](const HostRow& r) { return r.source.self_named; })) {
    e.family("corvane_audit_host_self_named",
             "1 when the host is named by its own document (no collector name binds its input).");
    for (const auto& row : fleet.hosts)
      if (row.source.self_named) e.sample({{"host", row.name}}, "1");
  }
  e.family("corvane_audit_last_run_timestamp_seconds",
           "Time of the audit run shown for a host, in seconds since the epoch.");
  for (const auto& row : fleet.hosts) {
    if (row.error) continue;
    // Uses the run's own time when the input has one, else the time it was collected.
    e.sample({{"host", row.name}}, seconds_value(row.source.time.value_or(row.source.collected)));
  }
  e.family("corvane_audit_build_info", "Version of corvane-audit that produced the runs; always 1.");
  // A set, so each version is written once and in sorted order even when many hosts share it.
  std::set<std::string> versions;
  for (const auto& row : fleet.hosts)
    if (!row.error) versions.insert(row.source.version.value_or("unknown"));
  for (const auto& v : versions) e.sample({{"version", v}}, "1");
  // Only where an input's run did not end, so that a complete fleet keeps its series as they were.
  if (!fleet.incomplete.empty()) {
    e.family("corvane_audit_run_incomplete",
             "1 for each run of the report whose collector's marker says it did not end (an interrupted run).");
    for (const auto& run : fleet.incomplete) e.sample({{"marker", run.marker}}, "1");
  }
  e.family("corvane_audit_report_timestamp_seconds", "When this report was made, in seconds since the epoch.");
  // With no labels this line is just the family name, a space and the time.
  e.sample({}, seconds_value(fleet.generated));
  return Unit{};
}

}  // namespace corvane::report
