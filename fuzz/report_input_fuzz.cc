// corvane-report's input forms, and every view rendered from what they hold:
// whatever a node writes, the outputs stay valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report/model/fleet_builder.h"
#include "report/output/html_view.h"
#include "report/input/input_parser.h"
#include "report/input/binding.h"
#include "report/model/choose_newest.h"
#include "report/output/json_view.h"
#include "report/output/junit_view.h"
#include "report/output/prometheus_view.h"
#include "report/output/terminal_view.h"
#include "text.h"

namespace {

// A failed render is passed over; only output that was produced must be valid UTF-8.
void must_be_text(const corvane::Result<std::string>& out) {
  if (out && !corvane::is_valid_utf8(*out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::report;
  auto docs = parse_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!docs) return 0;
  // A fixed origin and fixed times keep each input's run reproducible, since nothing here depends
  // on the clock.
  auto runs = bind_runs(std::move(*docs), InputOrigin{"n.json", std::string("n"), corvane::UtcTime{1738314902, 0}});
  if (!runs) return 0;
  // The fleet is built from the newest run per node with no second optional input and an empty
  // set, then rendered in every view.
  Fleet fleet = build_fleet(choose_newest(std::move(*runs)), std::nullopt, {}, corvane::UtcTime{1738315000, 0});
  must_be_text(render_fleet_json(fleet));
  must_be_text(render_junit(fleet, FailOn::Fail));
  must_be_text(render_prometheus(fleet));
  must_be_text(render_html(fleet));
  // The terminal view returns plain text, not a Result, and is fed the fleet made terminal-safe
  // first, so it is checked here directly.
  if (!corvane::is_valid_utf8(render_terminal(terminal_safe_fleet(fleet), 100, false))) std::abort();
  return 0;
}
