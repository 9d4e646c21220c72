/*
 * Tests the HTML view: escaping rules, the hash-based Content-Security-Policy, and the rendered
 * page for small hand-built fleets. Each test renders a whole page with page_of. It then cuts
 * pieces out by their surrounding markup with between and entry, and checks for exact substrings.
 * Fixtures come from small_fleet, built here, and from the testing helpers. Several tests inject
 * hostile strings into input fields and check that only their escaped form reaches the page.
 */
#include "report/output/html_view.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "report_test_support.h"

namespace corvane::report {
namespace {

// The page's templates take escaped text, the page's own markup and numbers,
// never a raw string: raw input cannot reach the page unescaped.
template <class T>
concept Fillable = requires(const T& v) { markup("<p>{}</p>", v); };
// Html and numbers must be accepted by markup(). A failure here is a compile error, not a test
// failure.
static_assert(Fillable<Html> && Fillable<std::size_t>);
// Plain strings, string views and C strings must be rejected at compile time. This is what forces
// every input text through Html::text or Html::name.
static_assert(!Fillable<std::string> && !Fillable<std::string_view> && !Fillable<const char*>);


// Every result gets the same fixed timestamp with nanoseconds. The expected time text in
// EveryCellOpensItsResult depends on this value.
CheckResult result(std::string id, Status s, std::string output, std::string suggestion = "") {
  return {std::move(id), s, std::move(output), std::move(suggestion), UtcTime{1781604871, 334545720}, std::nullopt};
}

// The source file path is derived from the host name. The optional version decides whether the
// host counts toward the audit versions tile or as unrecorded.
HostRow row(std::string name, std::vector<std::optional<Cell>> cells, std::optional<std::string> version) {
  return {std::move(name), RunSource{"results/" + name + ".json", UtcTime{1781604871, 0}, std::move(version), UtcTime{1781604871, 0}, std::nullopt},
          std::nullopt, std::move(cells)};
}

// Two audited hosts, one not audited; a waived WARN, a drift, a diff.
Fleet small_fleet() {
  // Host 0 has a PASS and a waived WARN, host 1 has a FAIL and an absent cell, and host 2 is
  // unreachable. The waiver indices 0 in the cells and findings refer to the first entry of
  // f.waivers.
  Fleet f;
  f.generated = UtcTime{1781608000, 0};
  f.checks = {"hba-firmware", "swap-off"};
  f.hosts.push_back(row("ceph-a",
                        {Cell{result("hba-firmware", Status::PASS, "Controller 0: firmware 52.26.0-5179"), {}, {}},
                         Cell{result("swap-off", Status::WARN, "swap active on /dev/sda2", "swapoff -a"), 0, {}}},
                        "2.2.0"));
  f.hosts.push_back(row("ceph-b",
                        {Cell{result("hba-firmware", Status::FAIL, "Controller 0: firmware 50.1.0-1000",
                                     "Update the controller firmware"),
                              {},
                              {}},
                         std::nullopt},
                        std::nullopt));
  HostRow down = row("ceph-c", {}, std::nullopt);
  down.error = NodeError{"unreachable", "ssh: connect to host ceph-c port 22: No route to host"};
  f.hosts.push_back(down);
  f.findings = {{"hba-firmware", Status::FAIL, "Controller 0: firmware 50.1.0-1000", "Update the controller firmware",
                 {{"ceph-b", std::nullopt, std::nullopt}}},
                {"swap-off", Status::WARN, "swap active on /dev/sda2", "swapoff -a", {{"ceph-a", 0, std::nullopt}}}};
  f.drift = {{"hba-firmware",
              {{"Controller 0: firmware 52.26.0-5179", {"ceph-a"}, false},
               {"Controller 0: firmware 50.1.0-1000", {"ceph-b"}, true}}}};
  // The second waiver is marked expired and has zero matches, which gives the Expired waivers tile
  // its count of 1.
  f.waivers = {{Waiver{"swap-off", "ceph-a", "swap needed until the RAM upgrade", "2027-01-31", 1801440000, 3, std::nullopt},
                false, 1},
               {Waiver{"ntp-sync", "*", "old lab", "2020-01-01", 1577923200, 7, std::nullopt}, true, 0}};
  FleetDiff diff;
  diff.hosts.push_back({"ceph-b", {{"hba-firmware", Status::PASS, Status::FAIL}}, {}, {}, {}});
  diff.hosts.push_back({"ceph-a", {}, {{"swap-off", Status::FAIL, Status::WARN}}, {"swap-off"}, {}});
  diff.appeared = {"ceph-c"};
  f.diff = diff;
  // The summary is set by hand, not derived. The tile tests check these numbers as given.
  f.summary = {3, 1, 2, 1, 1, 1, 1, 1};
  return f;
}

// Rendering failure is recorded as a test failure but still returns an empty page, so the calling
// test goes on with its checks.
std::string page_of(const Fleet& f) {
  auto page = render_html(f);
  EXPECT_TRUE(page.ok());
  return page.ok() ? *page : std::string();
}

// Returns the text strictly between the first open and the next close after it. It returns an
// empty string when either marker is missing, which makes the caller's find-based assertions fail,
// not crash.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  auto end = text.find(close, start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one past each hit, so overlapping occurrences are counted too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of the element whose id attribute is given, up to its row's end.
std::string entry(const std::string& page, const std::string& id) {
  return between(page, "id=\"" + id + "\"", "</tr>");
}

// Markup characters and quotes become references, while newline, tab and CR LF stay. Other
// controls, C1 and bidirectional controls and invalid UTF-8 bytes are shown as upper-case escapes.
// Backslashes are doubled, so a literal backslash-x sequence cannot be mistaken for an escaped
// control.
TEST(HtmlEscape, EscapesMarkupQuotesAndControlCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text 52.26.0-5179", "plain text 52.26.0-5179"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
      {"&lt;", "&amp;lt;"},
      {"line\n\tindented", "line\n\tindented"},
      {std::string("nul\0esc\x1b del\x7f cr\r", 17), "nul\\x00esc\\x1B del\\x7F cr\\x0D"},
      {"write‑through — ümlaut", "write‑through — ümlaut"},
      // Bytes that are not UTF-8, C1 and bidirectional controls, and the
      // backslash, so that a written-out "\x1B" stays distinct from an ESC.
      {"bad\xff\xc3 end", "bad\\xFF\\xC3 end"},
      {"\xc2\x9b" "2J \xe2\x80\xae" "LIAF \xe2\x80\xa8", "\\u009B2J \\u202ELIAF \\u2028"},
      {"C:\\temp \\x1B", "C:\\\\temp \\\\x1B"},
      {"row\r\nnext", "row\r\nnext"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// Compares against fixed expected hash sources for the empty string and "abc".
TEST(CspHashSource, IsBase64OfSha256) {
  EXPECT_EQ(*csp_hash_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(*csp_hash_source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// Extracts the inlined style and script, hashes them again, and requires the policy to name
// exactly those two hashes. It also requires exactly one of each element.
TEST(RenderHtml, PolicyAdmitsExactlyTheInlineStyleAndScript) {
  std::string page = page_of(small_fleet());
  EXPECT_EQ(occurrences(page, "<style"), 1u);
  EXPECT_EQ(occurrences(page, "<script"), 1u);
  std::string policy = between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  std::string style = between(page, "<style>", "</style>");
  std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(policy, "default-src 'none'; style-src '" + *csp_hash_source(style) + "'; script-src '" +
                        *csp_hash_source(script) + "'; base-uri 'none'; form-action 'none'");
  // Nothing the policy would block or that could reach outside the page:
  // no style or event attributes, no src, links only within the page.
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex(" on[a-z]+=")));
  std::smatch m;
  for (auto it = page.cbegin(); std::regex_search(it, page.cend(), m, std::regex("href=\"([^\"]*)\"")); it = m[0].second)
    EXPECT_EQ(m[1].str().substr(0, 1), "#") << m[1];
}

// Each field that comes from input gets one of four hostile strings appended in turn, as next()
// cycles through them. No hostile string may appear raw, and each must appear in its escaped form.
TEST(RenderHtml, HostTextsAppearOnlyEscaped) {
  const std::string hostile[] = {"<script>window.pwned=1</script>", "<img src=x onerror=\"window.pwned=2\">",
                                 "</style><style>*{display:none}</style>", "\"><b id='x'>"};
  Fleet f = small_fleet();
  std::size_t i = 0;
  auto next = [&] { return hostile[i++ % std::size(hostile)]; };
  f.checks[1] = next();
  for (auto& r : f.hosts) {
    r.name += next();
    r.source.file += next();
    if (r.source.version) *r.source.version += next();
    if (r.error) r.error->reason += next(), r.error->stage += next();
    for (auto& c : r.cells)
      if (c) c->result.output += next(), c->result.suggestion += next(), c->result.check_id += next();
  }
  for (auto& g : f.findings) g.output += next(), g.suggestion += next(), g.hosts[0].host += next();
  for (auto& d : f.drift)
    for (auto& g : d.groups) g.output += next(), g.hosts[0] += next();
  for (auto& w : f.waivers) w.waiver.reason += next(), w.waiver.hosts += next(), w.waiver.check += next();
  f.dropped.push_back({next(), next(), next()});
  f.diff->hosts[0].host += next();
  f.diff->appeared[0] += next();
  std::string page = page_of(f);
  for (const auto& h : hostile) {
    EXPECT_EQ(page.find(h), std::string::npos) << h;
    EXPECT_NE(page.find(html_escape(h)), std::string::npos) << h;
  }
  // A single script and a single closing style tag mean that no injected text opened or closed
  // either element.
  EXPECT_EQ(occurrences(page, "<script"), 1u);
  EXPECT_EQ(occurrences(page, "</style>"), 1u);
  EXPECT_EQ(page.find("<img"), std::string::npos);
}

// Uses the self-named fixture from the testing helpers. Hosts 0 and 1 are tagged self-named in the
// matrix, and host 2 is not. Host 1's section shows its conflict error followed by each
// conflicting run with its byte offset. Hostile output inside a conflicting run is escaped like
// any other result.
TEST(RenderHtml, SelfNamedHostsAndTheRunsOfAConflict) {
  Fleet f = testing::self_named_fleet();
  const std::string hostile = "<script>window.pwned=3</script>";
  f.hosts[1].conflicting[1].results[0].output += hostile;
  std::string page = page_of(f);
  EXPECT_EQ(occurrences(page, "<span class=\"tag\">self-named</span>"), 2u) << "nodeA and nodeB in the matrix";
  EXPECT_NE(entry(page, "m0").find("nodeA</a> <span class=\"tag\">self-named</span></th>"), std::string::npos);
  EXPECT_EQ(entry(page, "m2").find("self-named"), std::string::npos) << "nodeC is bound";
  std::string nodeB = between(page, "<section id=\"h1\">", "</section>");
  EXPECT_NE(nodeB.find("<p class=\"N\">Not audited (conflict): conflicting documents: combined.tsv, combined.tsv</p>\n"
                       "<p class=\"note\">Conflicting run from combined.tsv (byte 812); its results count nowhere:</p>"),
            std::string::npos)
      << nodeB;
  EXPECT_NE(nodeB.find("<td class=\"F\">FAIL</td><td><pre>firmware 15</pre></td>"), std::string::npos) << nodeB;
  EXPECT_NE(nodeB.find("(byte 1624)"), std::string::npos) << nodeB;
  EXPECT_EQ(page.find(hostile), std::string::npos);
  EXPECT_NE(nodeB.find(html_escape(hostile)), std::string::npos);
  EXPECT_NE(page.find("<li>nodeC: combined.tsv (a self-named document; nodeC.json is bound to the host)</li>"),
            std::string::npos);
  // A host not audited without a conflict ends its section as before.
  EXPECT_NE(page_of(small_fleet()).find("</p></section>\n"), std::string::npos);
}

// Collects every link target in the matrix. Only present cells link, so host 1's absent cell and
// unaudited host 2 add no targets, which leaves exactly three.
TEST(RenderHtml, EveryCellOpensItsResult) {
  Fleet f = small_fleet();
  std::string page = page_of(f);
  std::string matrix = between(page, "<table class=\"mx\"", "</table>");
  std::set<std::string> targets;
  std::smatch m;
  for (auto it = matrix.cbegin(); std::regex_search(it, matrix.cend(), m, std::regex("href=\"#(r[0-9]+-[0-9]+)\""));
       it = m[0].second)
    targets.insert(m[1]);
  EXPECT_EQ(targets, (std::set<std::string>{"r0-0", "r0-1", "r1-0"}));
  // The entry names the host, check, status, output, suggestion and time.
  std::string fail = entry(page, "r1-0");
  for (const char* part : {"ceph-b", "hba-firmware", ">FAIL<", "Controller 0: firmware 50.1.0-1000",
                           "Update the controller firmware", "2026-06-16T10:14:31.334545720Z"})
    EXPECT_NE(fail.find(part), std::string::npos) << part;
  EXPECT_NE(entry(page, "r0-1").find("WARN (waived: swap needed until the RAM upgrade)"), std::string::npos);
  // Absent results and unaudited hosts are said in words, not only in colour.
  std::string row_b = entry(page, "m1");
  EXPECT_NE(row_b.find("<td class=\"A\">absent</td>"), std::string::npos);
  EXPECT_NE(row_b.find("data-findings=\"1\""), std::string::npos);
  std::string row_c = entry(page, "m2");
  EXPECT_NE(row_c.find("not audited (unreachable): ssh: connect to host ceph-c port 22: No route to host"),
            std::string::npos);
  EXPECT_NE(row_c.find("data-st=\"N\""), std::string::npos);
  EXPECT_NE(entry(page, "m0").find("data-st=\"PVW\""), std::string::npos);
}

// Audit versions shows 1 with "some not recorded" because ceph-b has no version. Unaudited ceph-c
// is not counted at all.
TEST(RenderHtml, SummaryTilesCountTheFleet) {
  std::string page = page_of(small_fleet());
  std::string tiles = between(page, "<ul class=\"tiles\">", "</ul>");
  for (const char* tile : {"Hosts<b>3</b><small>1 not audited</small>", "Checks<b>2</b>", "FAIL<b>1</b>",
                           "WARN<b>1</b>", "PASS<b>1</b>", "Waived<b>1</b>", "Expired waivers<b>1</b>",
                           "Audit versions<b>1</b><small>2.2.0; some not recorded</small>",
                           "Made<b>2026-06-16T11:06:40Z</b>"})
    EXPECT_NE(tiles.find(tile), std::string::npos) << tile;
}

// Checks that the regressions table comes before the fixes table, both before the matrix, and that
// no diff section is written when the fleet has no diff.
TEST(RenderHtml, RegressionsComeFirst) {
  std::string page = page_of(small_fleet());
  auto regressions = page.find("id=\"regressions\"");
  auto fixes = page.find("id=\"fixes\"");
  auto matrix = page.find("id=\"matrix\"");
  ASSERT_NE(regressions, std::string::npos);
  EXPECT_LT(regressions, fixes);
  EXPECT_LT(fixes, matrix);
  EXPECT_NE(page.find("<td>ceph-b</td><td>hba-firmware</td><td class=\"P\">PASS</td><td class=\"F\">FAIL</td>"),
            std::string::npos);
  EXPECT_NE(page.find("ceph-a: swap-off appeared"), std::string::npos);
  EXPECT_NE(page.find("Appeared: ceph-c"), std::string::npos);

  Fleet no_diff = small_fleet();
  no_diff.diff.reset();
  EXPECT_EQ(page_of(no_diff).find("id=\"diff\""), std::string::npos);
}

// The majority group has a plain list item. The minority group has both the class and the visible
// tag.
TEST(RenderHtml, DriftMarksTheMinority) {
  std::string drift = between(page_of(small_fleet()), "<section id=\"drift\">", "</section>");
  EXPECT_NE(drift.find("<li>ceph-a (1)<pre>Controller 0: firmware 52.26.0-5179</pre>"), std::string::npos);
  EXPECT_NE(drift.find("<li class=\"minority\"><span class=\"tag\">minority</span> ceph-b (1)"), std::string::npos);
}

// A default Fleet still yields a page from doctype to closing html tag, with zero hosts and the
// no-hosts note.
TEST(RenderHtml, EmptyFleetIsACompletePage) {
  Fleet empty;
  std::string page = page_of(empty);
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  EXPECT_NE(page.find("No hosts were given."), std::string::npos);
  EXPECT_NE(page.find("Hosts<b>0</b>"), std::string::npos);
}

// A view with runs that did not end says so first, each escaped, and the
// history's table marks the earlier one; a complete page has neither.
TEST(RenderHtml, IncompleteRunsAreMarked) {
  // The incomplete alert comes from the testing helper's fleet, whose texts contain markup and an
  // ESC byte. All of them must come out escaped, and the earlier run's history row must carry the
  // incomplete tag.
  std::string page = page_of(testing::incomplete_fleet());
  EXPECT_NE(page.find("<section id=\"incomplete\" role=\"alert\"><h2>Incomplete run</h2><ul>\n<li>res/&lt;blink&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("not a JSON object &lt;i&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<blink>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_NE(page.find("<tr><td>2025-01-30T01:20:00Z <span class=\"tag\">incomplete</span></td>"), std::string::npos);
  // A complete fleet with history must not contain the word incomplete anywhere, neither as an
  // alert nor as a tag.
  std::string complete = page_of(testing::sample_fleet_with_history());
  EXPECT_EQ(complete.find("incomplete"), std::string::npos);
}

}  // namespace
}  // namespace corvane::report
