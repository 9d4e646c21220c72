/*
 * Renders a whole fleet audit as one HTML document, written piece by piece into an output sink.
 * Every fragment is an Html value, and markup() fills the page's templates only with Html pieces
 * and numbers. Input text therefore reaches the page only through Html::text or Html::name
 * escaping. render_html first hashes the exact style sheet and script it will inline, writes those
 * hashes into the Content-Security-Policy meta tag, and then emits the sections in their fixed
 * order. The matrix, the findings and the per-host results are tied together by element ids: m{h}
 * for matrix rows, h{h} for host sections and r{h}-{c} for result rows.
 */
#include "report/output/html_view.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <set>

#include "report/output/markup_escape.h"
#include "report/page_assets.h"
#include "text.h"
#include "utc_time.h"

namespace corvane::report {
namespace {

// The style sheet and the script are src/report/output/page.css and page.js,
// embedded at build time as kPageCss and kPageJs.

// The class of a status is its initial: P, W, F.
Html status_class(Status s) { return Html::own(std::string(1, status_text(s)[0])); }
Html status_name(Status s) { return Html::own(std::string(status_text(s))); }

// The matrix has a fixed layout (a large one renders in a fraction of the
// time): the host column is as wide as the longest name, within bounds.
std::string style_for(const Fleet& fleet) {
  std::size_t longest = 0;
  for (const auto& row : fleet.hosts) {
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, which have the
    // form 10xxxxxx. For example, "ümlaut" is 7 bytes but counts as 6 characters.
    auto chars = std::count_if(row.name.begin(), row.name.end(),
                               [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    longest = std::max<std::size_t>(longest, chars);
  }
  // Appends the column width rule after the embedded style sheet. This whole string is hashed
  // later, so it must be inlined unchanged. The +3 leaves room beside the name, and the clamp
  // keeps the width between 8 and 40 characters. For example, "ceph-a" gives 6+3=9ch, a
  // 2-character name gives 5, raised to 8, and a 50-character name is cut to 40.
  return fmt::format("{}.mx tr>:first-child{{width:{}ch}}\n", kPageCss, std::clamp<std::size_t>(longest + 3, 8, 40));
}

Html time_text(const UtcTime& t) { return Html::own(format_rfc3339(t, "Z")); }

Html host_list(const std::vector<std::string>& hosts) {
  Html out;
  for (const auto& h : hosts) {
    if (!out.empty()) out += ", ";
    out += Html::name(h);
  }
  return out;
}

// Findings of a row: unwaived FAIL and WARN cells; empty for a host not audited.
Html findings_attr(const HostRow& row) {
  if (row.error) return {};
  // An empty return for an unaudited host makes the matrix show an en dash in place of a number.
  std::size_t n = 0;
  for (const auto& cell : row.cells)
    if (cell && !cell->waiver && cell->result.status != Status::PASS) ++n;
  return Html::own(std::to_string(n));
}

// The statuses a row holds, as the filter matches them.
Html row_statuses(const HostRow& row) {
  // "N" is the matrix filter's value for not audited. An audited row never yields it.
  if (row.error) return "N";
  // A std::set keeps the letters unique and sorted. A PASS cell plus a waived WARN cell gives {P,
  // V, W}, so the attribute reads "PVW". A row with no cells gives an empty string.
  std::set<std::string> seen;
  for (const auto& cell : row.cells) {
    if (!cell) continue;
    seen.insert(std::string(1, status_text(cell->result.status)[0]));
    // A waived cell contributes both its status letter and V, so the status filter matches it
    // either way.
    if (cell->waiver) seen.insert("V");
  }
  std::string out;
  for (const auto& s : seen) out += s;
  return Html::own(out);
}

// Returns the distinct audit versions of the audited hosts in sorted order. The out-parameter
// reports whether any audited host recorded no version.
std::vector<std::string> versions_seen(const Fleet& fleet, bool& unrecorded) {
  std::set<std::string> seen;
  unrecorded = false;
  for (const auto& row : fleet.hosts) {
    // Unaudited hosts are skipped, so an error row never counts as an unrecorded version.
    if (row.error) continue;
    if (row.source.version)
      seen.insert(*row.source.version);
    else
      unrecorded = true;
  }
  return {seen.begin(), seen.end()};
}

Html count(std::size_t n) { return Html::own(std::to_string(n)); }

// Writes one summary list item. The class selects the colouring, and the note, when it is not
// empty, follows the bold value in a small element.
void tile(Html& out, const Html& cls, const Html& label, const Html& value, const Html& note = {}) {
  out += markup("<li class=\"{}\">{}<b>{}</b>", cls, label, value);
  if (!note.empty()) out += markup("<small>{}</small>", note);
  out += "</li>\n";
}

// Most tiles read the precomputed Summary counts. Only the expired waivers and the audit versions
// are derived here from the fleet itself.
void summary_tiles(Html& out, const Fleet& fleet) {
  const Summary& s = fleet.summary;
  std::size_t expired = std::count_if(fleet.waivers.begin(), fleet.waivers.end(),
                                      [](const WaiverState& w) { return w.expired; });
  bool unrecorded = false;
  auto versions = versions_seen(fleet, unrecorded);
  Html version_note = host_list(versions);
  // Versions {"2.2.0"} plus an unrecorded host give "2.2.0; some not recorded". No versions at all
  // gives just "not recorded".
  if (unrecorded) version_note += version_note.empty() ? Html("not recorded") : Html("; some not recorded");
  out += "<section id=\"summary\" aria-label=\"Summary\"><ul class=\"tiles\">\n";
  tile(out, "", "Hosts", count(s.hosts), s.not_audited ? markup("{} not audited", s.not_audited) : Html());
  tile(out, "", "Checks", count(s.checks));
  tile(out, "F", "FAIL", count(s.fail));
  tile(out, "W", "WARN", count(s.warn));
  tile(out, "P", "PASS", count(s.pass));
  tile(out, "V", "Waived", count(s.waived));
  tile(out, "", "Expired waivers", count(expired));
  tile(out, "", "Drifting checks", count(s.drifting));
  tile(out, "", "Audit versions", count(versions.size()), version_note);
  tile(out, "time", "Made", time_text(fleet.generated));
  out += "</ul></section>\n";
}

// "since 2025-01-31T09:15:02Z (4 runs)", for a finding with a history.
Html since_text(const Streak& st) {
  // The singular is used only for exactly one run. Zero runs would read "0 runs".
  return markup("since {} ({} run{})", time_text(st.since), st.runs, st.runs == 1 ? Html() : Html("s"));
}

// The marks of a finding with a history: since when, and flapping.
Html streak_marks(const std::optional<Streak>& st) {
  // A finding with no streak gets no marks at all, not even the since text.
  if (!st) return {};
  Html out = markup(" <span class=\"since\">{}</span>", since_text(*st));
  // The flapping() test belongs to Streak. Only its changes count is printed here.
  if (st->flapping()) out += markup(" <span class=\"tag flap\">flapping: {} changes</span>", st->changes);
  return out;
}

// The per-run counts as a line chart in inline SVG: no script, styled by
// the page's own style sheet, a table beside it for print and screen readers.
void history_section(Html& out, const History& history) {
  // The runs are plotted in their stored order, from left to right, as the title says oldest
  // first.
  const auto& runs = history.runs;
  out += markup("<section id=\"history\"><h2>History ({} runs)</h2>\n", runs.size());
  constexpr int kWidth = 720, kHeight = 200, kLeft = 40, kRight = 110, kTop = 12, kBottom = 30;
  // The scale's maximum starts at 1, so y() never divides by zero when every count is zero. The
  // zero line then sits at the bottom.
  std::size_t top = 1;
  for (const auto& r : runs) top = std::max({top, r.fail, r.warn, r.not_audited, r.waived});
  const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
  // The plot is 720-40-110=570 units wide. A single run sits in the middle at x=325. With three
  // runs, i=0,1,2 map to x=40, 325 and 610.
  auto x = [&](std::size_t i) { return kLeft + (runs.size() < 2 ? plot_w / 2 : plot_w * i / (runs.size() - 1)); };
  // The plot is 200-12-30=158 units high, and larger counts sit higher. With top=10, a count of 5
  // gives y=12+158-79=91 and a count of 0 gives y=170.
  auto y = [&](std::size_t n) { return kTop + plot_h - plot_h * static_cast<double>(n) / static_cast<double>(top); };
  out += markup("<svg class=\"trend\" viewBox=\"0 0 {} {}\" role=\"img\" aria-labelledby=\"trend-title\">"
                "<title id=\"trend-title\">FAIL, WARN, waived and not audited per run, oldest first</title>\n",
                kWidth, kHeight);
  out += markup("<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>"
                "<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>\n",
                kLeft, kTop, kLeft, kTop + plot_h, kLeft, kTop + plot_h, kLeft + plot_w, kTop + plot_h);
  // Only the maximum and zero are labelled on the vertical axis. The +4 drops each label slightly
  // toward its gridline.
  out += markup("<text class=\"lbl\" x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>"
                "<text class=\"lbl\" x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">0</text>\n",
                kLeft - 4, y(top) + 4, top, kLeft - 4, y(0) + 4);
  out += markup("<text class=\"lbl\" x=\"{}\" y=\"{}\">{}</text>", kLeft, kHeight - 8, time_text(runs.front().time));
  // The newest run's time is printed only when it differs from the first label. A single run would
  // otherwise print the same time twice.
  if (runs.size() > 1)
    out += markup("<text class=\"lbl\" x=\"{:.1f}\" y=\"{}\" text-anchor=\"end\">{}</text>", kLeft + plot_w,
                  kHeight - 8, time_text(runs.back().time));
  out += "\n";
  struct Line {
    Html cls, name;
    std::size_t RunPoint::*count;
  };
  // Each series reads its count through a pointer to a RunPoint member, so one loop draws all four
  // lines. The class names link each line to its colour in the style sheet.
  const Line lines[] = {{"cf", "FAIL", &RunPoint::fail},
                        {"cw", "WARN", &RunPoint::warn},
                        {"cv", "waived", &RunPoint::waived},
                        {"cn", "not audited", &RunPoint::not_audited}};
  // Each pass draws one polyline, a circle with a hover title for every run, and a key label. The
  // keys sit in the right margin, 18 units apart.
  for (std::size_t l = 0; l < std::size(lines); ++l) {
    const Line& line = lines[l];
    Html points;
    for (std::size_t i = 0; i < runs.size(); ++i)
      points += markup("{}{:.1f},{:.1f}", i ? Html(" ") : Html(), x(i), y(runs[i].*line.count));
    out += markup("<polyline class=\"{}\" points=\"{}\"/>", line.cls, points);
    for (std::size_t i = 0; i < runs.size(); ++i)
      out += markup("<circle class=\"{}\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\"><title>{}: {} {}</title></circle>",
                    line.cls, x(i), y(runs[i].*line.count), time_text(runs[i].time), runs[i].*line.count, line.name);
    out += markup("<text class=\"{} key\" x=\"{}\" y=\"{}\">{}</text>\n", line.cls, kLeft + plot_w + 10,
                  kTop + 14 + 18 * l, line.name);
  }
  out += "</svg>\n";
  // Reports runs that the history left out as not older than the current run. The plural is
  // handled as in since_text.
  if (history.left_out > 0)
    out += markup("<p class=\"note\">{} run{} not older than the current one left out.</p>\n", history.left_out,
                  history.left_out == 1 ? Html() : Html("s"));
  out += "<details><summary>Counts per run</summary><table class=\"rs\"><thead><tr><th>Run</th><th>Read from</th>"
         "<th>Hosts</th><th>Not audited</th><th>FAIL</th><th>WARN</th><th>Waived</th></tr></thead><tbody>\n";
  for (const auto& r : runs)
    out += markup("<tr><td>{}{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                  time_text(r.time), r.incomplete ? Html(" <span class=\"tag\">incomplete</span>") : Html(),
                  r.source.empty() ? Html("this run") : Html::text(r.source), r.hosts,
                  r.not_audited, r.fail, r.warn, r.waived);
  out += "</tbody></table></details></section>\n";
}

// The heading always shows the count, even when it is zero. The table is written only when there
// are rows. The row pairs point into the FleetDiff being rendered and are valid only while it
// lives.
void change_table(Html& out, const Html& title, const Html& id,
                  const std::vector<std::pair<const HostDiff*, const StatusChange*>>& rows) {
  out += markup("<h3 id=\"{}\">{} ({})</h3>\n", id, title, rows.size());
  if (rows.empty()) return;
  out += "<table class=\"rs\"><thead><tr><th>Host</th><th>Check</th><th>Before</th><th>Now</th></tr></thead><tbody>\n";
  for (const auto& [host, change] : rows)
    out += markup("<tr><td>{}</td><td>{}</td><td class=\"{}\">{}</td><td class=\"{}\">{}</td></tr>\n",
                  Html::name(host->host), Html::text(change->check_id), status_class(change->before),
                  status_name(change->before), status_class(change->after), status_name(change->after));
  out += "</tbody></table>\n";
}

// Collects every host's regressions, and then every host's fixes, in diff.hosts order. The
// regressions table therefore precedes the fixes table.
void diff_section(Html& out, const FleetDiff& diff) {
  std::vector<std::pair<const HostDiff*, const StatusChange*>> regressions, fixes;
  for (const auto& h : diff.hosts) {
    for (const auto& c : h.regressions) regressions.emplace_back(&h, &c);
    for (const auto& c : h.fixes) fixes.emplace_back(&h, &c);
  }
  out += "<section id=\"diff\"><h2>Changes since the older run</h2>\n";
  change_table(out, "Regressions", "regressions", regressions);
  change_table(out, "Fixes", "fixes", fixes);
  Html checks;
  for (const auto& h : diff.hosts) {
    for (const auto& id : h.appeared) checks += markup("<li>{}: {} appeared</li>\n", Html::name(h.host), Html::text(id));
    for (const auto& id : h.disappeared)
      checks += markup("<li>{}: {} disappeared</li>\n", Html::name(h.host), Html::text(id));
  }
  // The per-host check list and the hosts list are each written only when they have entries, so an
  // unchanged diff shows just the two counted headings.
  if (!checks.empty()) out += markup("<h3>Checks</h3><ul>\n{}</ul>\n", checks);
  if (!diff.appeared.empty() || !diff.disappeared.empty()) {
    out += "<h3>Hosts</h3><ul>\n";
    if (!diff.appeared.empty()) out += markup("<li>Appeared: {}</li>\n", host_list(diff.appeared));
    if (!diff.disappeared.empty()) out += markup("<li>Disappeared: {}</li>\n", host_list(diff.disappeared));
    out += "</ul>\n";
  }
  out += "</section>\n";
}

// Builds one matrix cell. A cell with no result says "absent" in words. Any other cell links to
// its row in the per-host results. h and c must match the indices that results_section uses for
// the r{h}-{c} ids.
Html cell_html(const Fleet& fleet, std::size_t h, std::size_t c, const std::optional<Cell>& cell) {
  if (!cell) return "<td class=\"A\">absent</td>";
  Html cls = status_class(cell->result.status);
  Html tag;
  if (cell->waiver) {
    // A waived cell keeps its status class and adds V, so it is styled both ways. The waiver index
    // must be valid in fleet.waivers.
    cls += " V";
    tag = markup(" <span class=\"tag\" title=\"{}\">waived</span>", Html::text(fleet.waivers[*cell->waiver].waiver.reason));
  }
  Html title;
  // The since text goes into the title attribute because the cell itself shows only the status and
  // its tags.
  if (cell->streak) {
    title = markup(" title=\"{}\"", since_text(*cell->streak));
    if (cell->streak->flapping()) tag += " <span class=\"tag flap\">flapping</span>";
  }
  return markup("<td class=\"{}\"><a href=\"#r{}-{}\"{}>{}{}</a></td>", cls, h, c, title,
                status_name(cell->result.status), tag);
}

void matrix_section(Html& out, const Fleet& fleet) {
  out += "<section id=\"matrix-section\"><h2>Matrix</h2>\n";
  // The filter controls carry the hidden attribute in the markup itself. Their option values are
  // the letters that row_statuses writes into data-st.
  out += R"(<div id="controls" hidden role="search" aria-label="Filter hosts">
<label>Host name <input id="filter-host" type="search" autocomplete="off"></label>
<label>Status <select id="filter-status"><option value="">any</option><option value="F">FAIL</option><option value="W">WARN</option><option value="P">PASS</option><option value="V">waived</option><option value="N">not audited</option></select></label>
<label>Sort by <select id="sort"><option value="name">host name</option><option value="findings">number of findings</option></select></label>
<output id="shown"></output>
</div>
)";
  out += "<table class=\"mx\" id=\"matrix\"><thead><tr><th scope=\"col\">Host</th><th scope=\"col\"><span>Findings</span></th>";
  for (const auto& id : fleet.checks) out += markup("<th scope=\"col\"><span>{}</span></th>", Html::text(id));
  out += "</tr></thead>\n<tbody>\n";
  // Each row carries its index, name, findings count and status letters as data attributes, next
  // to the cell contents, so it can be sorted and filtered by those values.
  for (std::size_t h = 0; h < fleet.hosts.size(); ++h) {
    const HostRow& row = fleet.hosts[h];
    Html findings = findings_attr(row);
    out += markup(
        "<tr id=\"m{}\" data-i=\"{}\" data-host=\"{}\" data-findings=\"{}\" data-st=\"{}\"><th scope=\"row\"><a "
        "href=\"#h{}\">{}</a>{}</th><td>{}</td>",
        h, h, Html::name(row.name), findings, row_statuses(row), h, Html::name(row.name),
        row.source.self_named ? Html(" <span class=\"tag\">self-named</span>") : Html(),
        findings.empty() ? Html("\u2013") : findings);
    if (row.error) {
      // The error cell spans every check column, or at least one when there are no checks, since
      // colspan must be positive. It links to the host's results section, which shows the same
      // stage and reason.
      out += markup("<td class=\"N\" colspan=\"{}\"><a href=\"#h{}\">not audited ({}): {}</a></td>",
                    std::max<std::size_t>(fleet.checks.size(), 1), h, Html::text(row.error->stage),
                    Html::text(row.error->reason));
    } else {
      for (std::size_t c = 0; c < row.cells.size(); ++c) out += cell_html(fleet, h, c, row.cells[c]);
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  if (fleet.hosts.empty()) out += "<p class=\"note\">No hosts were given.</p>\n";
  out += "</section>\n";
}

// Lists the hosts of one finding group, separated by commas. Each host carries its waiver reason,
// when it has one, and its streak marks.
Html waived_hosts(const Fleet& fleet, const FindingGroup& g) {
  Html out;
  for (const auto& fh : g.hosts) {
    if (!out.empty()) out += ", ";
    out += Html::name(fh.host);
    if (fh.waiver)
      out += markup(" <span class=\"tag\">waived: {}</span>", Html::text(fleet.waivers[*fh.waiver].waiver.reason));
    out += streak_marks(fh.streak);
  }
  return out;
}

void findings_section(Html& out, const Fleet& fleet) {
  out += markup("<section id=\"findings\"><h2>Findings ({})</h2>\n", fleet.findings.size());
  if (fleet.findings.empty()) out += "<p class=\"note\">No check failed or warned.</p>\n";
  // current points at the check id of the group that opened the open list. A new h3 and list start
  // whenever the id changes. Groups of one check therefore share a heading only when they are
  // adjacent in fleet.findings.
  const std::string* current = nullptr;
  for (const auto& g : fleet.findings) {
    if (!current || g.check_id != *current) {
      if (current) out += "</ul>\n";
      current = &g.check_id;
      out += markup("<h3>{}</h3><ul class=\"groups\">\n", Html::text(g.check_id));
    }
    out += markup("<li class=\"{}\"><b>{}</b> on {}<pre>{}</pre>", status_class(g.status), status_name(g.status),
                  waived_hosts(fleet, g), Html::text(g.output));
    if (!g.suggestion.empty()) out += markup("<p>Suggestion: {}</p>", Html::text(g.suggestion));
    out += "</li>\n";
  }
  // Closes the last list. When there were no findings none was opened, and only the note is
  // written.
  if (current) out += "</ul>\n";
  out += "</section>\n";
}

void drift_section(Html& out, const Fleet& fleet) {
  out += markup("<section id=\"drift\"><h2>Drift ({})</h2>\n", fleet.drift.size());
  if (fleet.drift.empty()) out += "<p class=\"note\">Every check gave the same output on every host.</p>\n";
  for (const auto& d : fleet.drift) {
    out += markup("<h3>{}</h3><ul class=\"groups\">\n", Html::text(d.check_id));
    // Each output group lists its hosts and their count. A minority group gets both a class and a
    // visible tag, so the marking does not rely on colour alone.
    for (const auto& g : d.groups) {
      out += markup("<li{}>{}{} ({})<pre>{}</pre></li>\n", g.minority ? Html(" class=\"minority\"") : Html(),
                    g.minority ? Html("<span class=\"tag\">minority</span> ") : Html(), host_list(g.hosts),
                    g.hosts.size(), Html::text(g.output));
    }
    out += "</ul>\n";
  }
  out += "</section>\n";
}

void waivers_section(Html& out, const Fleet& fleet) {
  if (fleet.waivers.empty()) return;
  out += "<section id=\"waivers\"><h2>Waivers</h2>\n<table class=\"rs\"><thead><tr><th>Check</th><th>Hosts</th>"
         "<th>Reason</th><th>Expires</th><th>State</th></tr></thead><tbody>\n";
  for (const auto& w : fleet.waivers) {
    // The state is chosen in priority order: expired first, then unused, and otherwise the number
    // of matches.
    Html state = w.expired ? Html("expired") : w.unused() ? Html("unused") : markup("waived {}", w.matches);
    out += markup("<tr{}><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                  w.expired ? Html(" class=\"W\"") : Html(), Html::text(w.waiver.check), Html::text(w.waiver.hosts),
                  Html::text(w.waiver.reason), Html::text(w.waiver.expires), state);
  }
  out += "</tbody></table></section>\n";
}

void dropped_section(Html& out, const Fleet& fleet) {
  if (fleet.dropped.empty()) return;
  out += "<section id=\"dropped\"><h2>Older runs left out</h2><ul>\n";
  // Three cases, in priority order: a conflict, a document bound to another file, and otherwise a
  // file replaced by the one kept.
  for (const auto& d : fleet.dropped)
    out += d.conflict ? markup("<li>{}: {} (conflicting documents: none counted, each shown with the host)</li>\n", Html::name(d.host), Html::text(d.file))
           : d.bound  ? markup("<li>{}: {} (a self-named document; {} is bound to the host)</li>\n", Html::name(d.host),
                               Html::text(d.file), Html::text(d.kept_file))
                      : markup("<li>{}: {} (kept {})</li>\n", Html::name(d.host), Html::text(d.file), Html::text(d.kept_file));
  out += "</ul></section>\n";
}

// The results of each run of a conflict: failing closed hides no finding.
void conflicting_runs(Html& out, const HostRow& row) {
  // Each conflicting run is shown with its file and byte offset, so the same file can appear more
  // than once. A run that failed shows only its stage and reason.
  for (const auto& c : row.conflicting) {
    out += markup("<p class=\"note\">Conflicting run from {} (byte {}){}; its results count nowhere:</p>\n",
                  Html::text(c.source.file), c.source.offset,
                  c.source.origin_host ? markup(", its document names it {}", Html::name(*c.source.origin_host)) : Html());
    if (c.error) {
      out += markup("<p class=\"N\">Not audited ({}): {}</p>\n", Html::text(c.error->stage), Html::text(c.error->reason));
      continue;
    }
    out += "<table class=\"rs\"><thead><tr><th>Check</th><th>Status</th><th>Output</th><th>Suggestion</th>"
           "<th>Time of the result</th></tr></thead><tbody>\n";
    for (const auto& r : c.results)
      out += markup("<tr><th scope=\"row\">{}</th><td class=\"{}\">{}</td><td><pre>{}</pre></td><td>{}</td><td>{}</td></tr>\n",
                    Html::text(r.check_id), status_class(r.status), status_name(r.status), Html::text(r.output),
                    Html::text(r.suggestion), time_text(r.timestamp));
    out += "</tbody></table>\n";
  }
}

void results_section(Html& out, const Fleet& fleet) {
  out += "<section id=\"results\"><h2>Results per host</h2>\n";
  for (std::size_t h = 0; h < fleet.hosts.size(); ++h) {
    const HostRow& row = fleet.hosts[h];
    out += markup("<section id=\"h{}\"><h3>{}</h3><p class=\"note\">Read from {}, run of {}{}{}. <a class=\"back\" "
                  "href=\"#m{}\">Back to the matrix</a></p>\n",
                  h, Html::name(row.name), Html::text(row.source.file),
                  row.source.time ? time_text(*row.source.time) : Html("\u2013"),
                  row.source.version ? markup(", version {}", Html::name(*row.source.version)) : Html(),
                  row.source.origin_host ? markup("; its document names it {}", Html::name(*row.source.origin_host)) : Html(),
                  h);
    // The note is written for a self-named host whether or not it was audited.
    if (row.source.self_named)
      out += "<p class=\"note self-named\">Self-named: no collector name binds this input; the host is the one its "
             "document names.</p>\n";
    if (row.error) {
      out += markup("<p class=\"N\">Not audited ({}): {}</p>", Html::text(row.error->stage),
                    Html::text(row.error->reason));
      // The newline is added only when conflict notes follow. A host that was not audited and has
      // no conflict ends with "</p></section>".
      if (!row.conflicting.empty()) out += "\n";
      conflicting_runs(out, row);
      out += "</section>\n";
      continue;
    }
    out += "<table class=\"rs\"><thead><tr><th>Host</th><th>Check</th><th>Status</th><th>Output</th>"
           "<th>Suggestion</th><th>Time of the result</th></tr></thead><tbody>\n";
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      // Absent results get no row and no r{h}-{c} id. cell_html likewise gives absent cells no
      // link, so every link has a target.
      if (!row.cells[c]) continue;
      const Cell& cell = *row.cells[c];
      const CheckResult& r = cell.result;
      Html status = status_name(r.status);
      if (cell.waiver) status += markup(" (waived: {})", Html::text(fleet.waivers[*cell.waiver].waiver.reason));
      status += streak_marks(cell.streak);
      // The row id is the target of the matrix cell link. The status column adds the waiver reason
      // and the streak marks after the status name.
      out += markup(
          "<tr id=\"r{}-{}\"><td>{}</td><th scope=\"row\">{}</th><td class=\"{}\">{}</td><td><pre>{}</pre></td>"
          "<td>{}</td><td>{}</td></tr>\n",
          h, c, Html::name(row.name), Html::text(r.check_id), status_class(r.status), status, Html::text(r.output),
          Html::text(r.suggestion), time_text(r.timestamp));
    }
    out += "</tbody></table></section>\n";
  }
  out += "</section>\n";
}

// Standard base64 with padding, reading three bytes per pass into a 24-bit number and writing four
// 6-bit digits.
std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // When the last group is short, missing bytes count as zero and their digits become '='. One
  // leftover byte gives two digits and "==". The 32 bytes of a SHA-256 digest give 44 characters
  // ending in one '='.
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) n |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // The third digit is padding only when the group lacks its second byte, and the fourth only
    // when it lacks its third.
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Room for the page of this fleet, so that it grows without copies when it is held whole.
std::size_t page_size_hint(const Fleet& fleet) { return 4096 + fleet.hosts.size() * fleet.checks.size() * 400; }

}  // namespace

// Escapes content and attribute text alike, writing the single quote as &#39;. The visible form of
// controls and of non-UTF-8 bytes comes from markup_escape with these settings.
std::string html_escape(std::string_view text) {
  return markup_escape(text, MarkupEscapes{VisibleEscapes{true, true}, "&#39;", false});
}

// Same as html_escape, but with the name settings, for host names and versions.
std::string html_name_escape(std::string_view text) { return markup_escape(text, MarkupEscapes{kNameEscapes, "&#39;", false}); }

// OpenSSL writes the digest length into size, so only that many bytes are encoded. A failed digest
// becomes an Error, not a partial hash.
Result<std::string> csp_hash_source(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    return Error{"cannot compute the SHA-256 digest of the page's inline code"};
  // The caller wraps the result in single quotes inside the policy, as CSP hash sources require.
  return "sha256-" + base64(digest.data(), size);
}

// Builds the page in memory by writing into a StringSink and taking its contents. A failure is
// returned before any page text exists.
Result<std::string> render_html(const Fleet& fleet) {
  StringSink sink;
  // The hint reserves room for the whole page, so the string grows without repeated copies.
  sink.reserve(page_size_hint(fleet));
  if (auto done = render_html(fleet, sink); !done) return done.error();
  return sink.take();
}

// Both hashes are computed before anything is written, so a digest failure leaves the sink
// untouched. The strings hashed are exactly the strings inlined below. Changing the style or the
// script in only one place would make the browser refuse it.
Result<Unit> render_html(const Fleet& fleet, OutputSink& sink) {
  std::string style = style_for(fleet);
  auto style_hash = csp_hash_source(style);
  if (!style_hash) return style_hash.error();
  auto script_hash = csp_hash_source(kPageJs);
  if (!script_hash) return script_hash.error();
  // From here on, every += on out goes straight to the sink. out itself stays empty.
  Html out = Html::into(sink);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // default-src 'none' blocks every other resource, so the page works only with its two hashed
  // inline blocks and in-page links.
  out += markup(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '{}'; script-src '{}'; "
      "base-uri 'none'; form-action 'none'\">\n",
      Html::own(*style_hash), Html::own(*script_hash));
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += markup("<title>Fleet audit: {} hosts, {} FAIL, {} WARN</title>\n", fleet.summary.hosts, fleet.summary.fail,
                fleet.summary.warn);
  out += markup("<style>{}</style>\n</head>\n<body>\n", Html::own(style));
  out += markup("<header><h1>Fleet audit</h1><p class=\"made\">Made <time>{}</time></p></header>\n",
                time_text(fleet.generated));
  out += "<nav>";
  // Navigation links appear only for sections that will be written. The History, Changes and
  // Waivers links are conditional in the same way as their sections.
  if (fleet.history) out += "<a href=\"#history\">History</a>";
  out += "<a href=\"#matrix-section\">Matrix</a>";
  if (fleet.diff) out += "<a href=\"#diff\">Changes</a>";
  out += "<a href=\"#findings\">Findings</a><a href=\"#drift\">Drift</a>";
  if (!fleet.waivers.empty()) out += "<a href=\"#waivers\">Waivers</a>";
  out += "<a href=\"#results\">Results per host</a></nav>\n<main>\n";
  // A run that did not end, above all else: its missing hosts are no healthy ones.
  if (!fleet.incomplete.empty()) {
    out += "<section id=\"incomplete\" role=\"alert\"><h2>Incomplete run</h2><ul>\n";
    for (const auto& run : fleet.incomplete) out += markup("<li>{}</li>\n", Html::text(incomplete_text(run)));
    out += "</ul></section>\n";
  }
  // The fixed order below defines the page's structure. The incomplete-run alert, written above,
  // comes first, and the matrix precedes the findings and results that its links target.
  summary_tiles(out, fleet);
  if (fleet.history) history_section(out, *fleet.history);
  if (fleet.diff) diff_section(out, *fleet.diff);
  matrix_section(out, fleet);
  findings_section(out, fleet);
  drift_section(out, fleet);
  waivers_section(out, fleet);
  dropped_section(out, fleet);
  results_section(out, fleet);
  // kPageJs is inlined byte for byte as it was hashed above.
  out += markup("</main>\n<script>{}</script>\n</body>\n</html>\n", Html::own(std::string(kPageJs)));
  return Unit{};
}

}  // namespace corvane::report
