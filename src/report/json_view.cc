/*
 * Turns a Fleet into one JSON document of ten top-level sections, each built by a helper here from
 * the matching Fleet field. ordered_json keeps keys in insertion order, so the output's layout
 * follows the order of assignment. Waivers are referred to by index into fleet.waivers and
 * expanded inline by waiver_ref. Absent optional values are written as null, not left out.
 */
#include "report/json_view.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "utc_time.h"

namespace corvane::report {
namespace {

using nlohmann::ordered_json;

// A missing index gives null, so "waived" is always present in results and findings; only reason,
// expires and line are copied, since the full entry is in the "waivers" section.
ordered_json waiver_ref(const Fleet& fleet, const std::optional<std::size_t>& index) {
  if (!index) return nullptr;
  const Waiver& w = fleet.waivers[*index].waiver;
  return ordered_json{{"reason", w.reason}, {"expires", w.expires}, {"line", w.line}};
}

ordered_json hosts(const Fleet& fleet) {
  ordered_json out = ordered_json::array();
  for (const auto& row : fleet.hosts) {
    ordered_json h;
    h["name"] = row.name;
    h["origin_host"] = row.source.origin_host ? ordered_json(*row.source.origin_host) : ordered_json(nullptr);
    h["file"] = row.source.file;
    // The run's own time may be absent and is then null; collected, below, is written
    // unconditionally.
    h["time"] = row.source.time ? ordered_json(format_rfc3339(*row.source.time, "Z")) : ordered_json(nullptr);
    h["collected"] = format_rfc3339(row.source.collected, "Z");
    h["version"] = row.source.version ? ordered_json(*row.source.version) : ordered_json(nullptr);
    h["not_audited"] = row.error ? ordered_json{{"stage", row.error->stage}, {"reason", row.error->reason}}
                                 : ordered_json(nullptr);
    ordered_json results = ordered_json::array();
    for (const auto& cell : row.cells) {
      // Empty cells are skipped, so a host's results list only the checks it has a result for.
      if (!cell) continue;
      const CheckResult& r = cell->result;
      results.push_back(ordered_json{{"check_id", r.check_id},
                                     {"status", status_text(r.status)},
                                     {"output", r.output},
                                     {"suggestion", r.suggestion},
                                     {"timestamp", format_rfc3339(r.timestamp, "Z")},
                                     {"waived", waiver_ref(fleet, cell->waiver)}});
    }
    h["results"] = std::move(results);
    out.push_back(std::move(h));
  }
  return out;
}

ordered_json matrix(const Fleet& fleet) {
  ordered_json out = ordered_json::object();
  // Host names are unique and sorted; appending to the object's vector skips
  // the key search that makes inserting into an ordered object quadratic.
  auto& members = static_cast<std::vector<std::pair<const std::string, ordered_json>>&>(
      out.get_ref<ordered_json::object_t&>());
  members.reserve(fleet.hosts.size());
  for (const auto& row : fleet.hosts) {
    ordered_json cells = ordered_json::object();
    for (std::size_t c = 0; c < row.cells.size(); ++c)
      if (row.cells[c]) cells[fleet.checks[c]] = status_text(row.cells[c]->result.status);
    members.emplace_back(row.name, std::move(cells));
  }
  return out;
}

ordered_json findings(const Fleet& fleet) {
  ordered_json out = ordered_json::array();
  for (const auto& g : fleet.findings) {
    ordered_json hosts = ordered_json::array();
    for (const auto& h : g.hosts) hosts.push_back(ordered_json{{"host", h.host}, {"waived", waiver_ref(fleet, h.waiver)}});
    out.push_back(ordered_json{{"check_id", g.check_id},
                               {"status", status_text(g.status)},
                               {"output", g.output},
                               {"suggestion", g.suggestion},
                               {"hosts", std::move(hosts)}});
  }
  return out;
}

ordered_json drift(const Fleet& fleet) {
  ordered_json out = ordered_json::array();
  for (const auto& d : fleet.drift) {
    ordered_json groups = ordered_json::array();
    for (const auto& g : d.groups)
      groups.push_back(ordered_json{{"output", g.output}, {"hosts", g.hosts}, {"minority", g.minority}});
    out.push_back(ordered_json{{"check_id", d.check_id}, {"groups", std::move(groups)}});
  }
  return out;
}

ordered_json changes(const std::vector<StatusChange>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& c : list)
    out.push_back(ordered_json{{"check_id", c.check_id}, {"before", status_text(c.before)}, {"after", status_text(c.after)}});
  return out;
}

ordered_json diff(const Fleet& fleet) {
  // With no comparison run, "diff" is null.
  if (!fleet.diff) return nullptr;
  ordered_json hosts = ordered_json::array();
  for (const auto& h : fleet.diff->hosts)
    hosts.push_back(ordered_json{{"host", h.host},
                                 {"regressions", changes(h.regressions)},
                                 {"fixes", changes(h.fixes)},
                                 {"checks_appeared", h.appeared},
                                 {"checks_disappeared", h.disappeared}});
  return ordered_json{{"hosts", std::move(hosts)},
                      {"hosts_appeared", fleet.diff->appeared},
                      {"hosts_disappeared", fleet.diff->disappeared}};
}

ordered_json waivers(const Fleet& fleet) {
  ordered_json out = ordered_json::array();
  for (const auto& w : fleet.waivers)
    out.push_back(ordered_json{{"check", w.waiver.check},
                               {"hosts", w.waiver.hosts},
                               {"reason", w.waiver.reason},
                               {"expires", w.waiver.expires},
                               {"status", w.waiver.status ? ordered_json(status_text(*w.waiver.status)) : ordered_json(nullptr)},
                               {"line", w.waiver.line},
                               {"state", w.expired ? "expired" : w.unused() ? "unused" : "applied"},
                               {"matches", w.matches}});
  return out;
}

}  // namespace

Result<std::string> render_fleet_json(const Fleet& fleet) {
  const Summary& s = fleet.summary;
  ordered_json dropped = ordered_json::array();
  for (const auto& d : fleet.dropped)
    dropped.push_back(ordered_json{{"host", d.host},
                                   {"file", d.file},
                                   {"kept_file", d.conflict ? ordered_json(nullptr) : ordered_json(d.kept_file)},
                                   {"why", d.conflict ? "conflict" : "older"}});
  ordered_json doc;
  doc["generated"] = format_rfc3339(fleet.generated, "Z");
  doc["checks"] = fleet.checks;
  doc["hosts"] = hosts(fleet);
  doc["matrix"] = matrix(fleet);
  doc["findings"] = findings(fleet);
  doc["drift"] = drift(fleet);
  doc["diff"] = diff(fleet);
  doc["waivers"] = waivers(fleet);
  doc["dropped"] = std::move(dropped);
  doc["summary"] = ordered_json{{"hosts", s.hosts},     {"not_audited", s.not_audited}, {"checks", s.checks},
                                {"pass", s.pass},       {"fail", s.fail},               {"warn", s.warn},
                                {"waived", s.waived},   {"drifting", s.drifting}};
  try {
    // Indent 2, no ASCII escaping, and replace as error handler: invalid UTF-8 in strings becomes
    // U+FFFD instead of throwing; any other json exception is returned as an Error.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return Error{fmt::format("failed to serialise the fleet view: {}", e.what())};
  }
}

}  // namespace corvane::report
