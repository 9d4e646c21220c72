#include <gtest/gtest.h>

#include <functional>

#include "output_sink.h"
#include "parts_sink.h"
#include "report/output/html_view.h"
#include "report/output/json_view.h"
#include "report/output/junit_view.h"
#include "report/output/prometheus_view.h"
#include "report/output/terminal_view.h"
#include "report_test_support.h"

namespace corvane::report {
namespace {

using corvane::testing::PartsSink;

// Every output rendered into a sink that hands on each part at once has the
// same bytes as the output rendered whole, and leaves in many parts: no
// writer reads back what it wrote, and none holds its output to the end.
TEST(StreamedOutputs, EveryOutputStreamedIsTheOutputRenderedWhole) {
  struct Case {
    const char* what;
    std::function<Result<std::string>(const Fleet&)> whole;
    std::function<Result<Unit>(const Fleet&, OutputSink&)> into;
  } cases[] = {
      {"JSON view", [](const Fleet& f) { return render_fleet_json(f); },
       [](const Fleet& f, OutputSink& s) { return render_fleet_json(f, s); }},
      {"JUnit", [](const Fleet& f) { return render_junit(f, FailOn::Warn); },
       [](const Fleet& f, OutputSink& s) { return render_junit(f, FailOn::Warn, s); }},
      {"Prometheus", [](const Fleet& f) { return render_prometheus(f); },
       [](const Fleet& f, OutputSink& s) { return render_prometheus(f, s); }},
      {"page", [](const Fleet& f) { return render_html(f); },
       [](const Fleet& f, OutputSink& s) { return render_html(f, s); }},
      {"terminal view", [](const Fleet& f) -> Result<std::string> { return render_terminal(f, 60, true); },
       [](const Fleet& f, OutputSink& s) -> Result<Unit> {
         render_terminal(f, 60, true, s);
         return Unit{};
       }},
  };
  for (const Fleet& fleet : {testing::sample_fleet(), testing::sample_fleet_with_history()}) {
    for (const auto& c : cases) {
      auto whole = c.whole(fleet);
      ASSERT_TRUE(whole.ok()) << c.what;
      PartsSink sink(1);
      ASSERT_TRUE(c.into(fleet, sink).ok()) << c.what;
      sink.flush();
      EXPECT_EQ(sink.joined(), *whole) << c.what;
      EXPECT_GT(sink.parts.size(), 1u) << c.what << ": handed on as it is written, not at the end";
    }
  }
}

}  // namespace
}  // namespace corvane::report
