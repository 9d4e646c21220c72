/*
 * Tests OutputSink's buffering: below the spill threshold text stays in the buffer, at or past it
 * the whole buffer goes out as one part, and after the first failed write later text is dropped
 * and the error is kept. PartsSink records each write so a test can count the parts and join them.
 * The streaming test renders each output both whole and into a threshold-1 sink, then compares the
 * two byte for byte.
 */
#include "report/output/output_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "report/output/html_view.h"
#include "report/output/json_view.h"
#include "report/output/junit_view.h"
#include "report/output/prometheus_view.h"
#include "report_test_support.h"
#include "report/output/terminal_view.h"

namespace corvane::report {
namespace {

// Keeps every part handed on; writes fail with fail_with once `fail_at` parts were taken.
class PartsSink : public OutputSink {
 public:
  // spill_at is the buffer size at which spill hands text on; fail_at defaults to SIZE_MAX so an
  // ordinary sink never fails.
  explicit PartsSink(std::size_t spill_at, std::size_t fail_at = SIZE_MAX, int fail_with = 0)
      : OutputSink(spill_at), fail_at_(fail_at), fail_with_(fail_with) {}
  std::vector<std::string> parts;
  // Counts every call to write, the failed one included, so a test can tell that nothing was tried
  // after a failure.
  std::size_t attempts = 0;

  std::string joined() const {
    std::string all;
    for (const auto& p : parts) all += p;
    return all;
  }

 protected:
  Result<Unit, IoError> write(std::string_view text) override {
    ++attempts;
    // Fails instead of keeping the part once fail_at parts are kept; with fail_at 1 the second
    // write is the first to fail.
    if (parts.size() == fail_at_) return IoError::os(fail_with_);
    parts.emplace_back(text);
    return Unit{};
  }

 private:
  std::size_t fail_at_;
  int fail_with_;
};

TEST(OutputSink, HandsTextOnOncePastItsThresholdAndStopsAtTheFirstFailedWrite) {
  PartsSink sink(4);
  sink.buffer() += "abc";
  sink.spill();
  EXPECT_TRUE(sink.parts.empty()) << "below the threshold the text stays";
  sink.buffer() += "de";
  // Five bytes now reach the threshold of four, so all five go out as one part, not only the bytes
  // past four.
  sink.spill();
  EXPECT_EQ(sink.parts, std::vector<std::string>{"abcde"}) << "at the threshold all of it goes";
  EXPECT_EQ(sink.buffer(), "");
  sink.buffer() += "f";
  sink.flush();
  // The second flush finds the buffer empty and must not add an empty part.
  sink.flush();
  EXPECT_EQ(sink.parts, (std::vector<std::string>{"abcde", "f"})) << "flush hands on the rest, and nothing when empty";
  EXPECT_FALSE(sink.error());

  // Threshold 1 makes every spill write; the write after the first kept part fails with ENOSPC.
  PartsSink failing(1, 1, ENOSPC);
  failing.buffer() += "one";
  failing.spill();
  failing.buffer() += "two";
  failing.spill();
  failing.buffer() += "three";
  failing.flush();
  EXPECT_EQ(failing.parts, std::vector<std::string>{"one"});
  ASSERT_TRUE(failing.error());
  EXPECT_EQ(failing.error()->errnum, ENOSPC);
  EXPECT_EQ(failing.attempts, 2u) << "after the failed write nothing more is tried";
  EXPECT_EQ(failing.buffer(), "") << "and the text is dropped, not held";
}

// Every output rendered into a sink that hands on each part at once has the
// same bytes as the output rendered whole, and leaves in many parts: no
// writer reads back what it wrote, and none holds its output to the end.
TEST(OutputSink, EveryOutputStreamedIsTheOutputRenderedWhole) {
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
      // Threshold 1 hands text on at every spill, so a writer that built its whole output before
      // spilling would leave in one part and fail the count below.
      PartsSink sink(1);
      ASSERT_TRUE(c.into(fleet, sink).ok()) << c.what;
      // Rendering may leave its last text in the buffer; flush hands it on before the parts are
      // joined.
      sink.flush();
      EXPECT_EQ(sink.joined(), *whole) << c.what;
      EXPECT_GT(sink.parts.size(), 1u) << c.what << ": handed on as it is written, not at the end";
    }
  }
}

TEST(OutputSink, AStringSinkKeepsWhatWasFlushedAndWhatIsStillBuffered) {
  StringSink sink;
  sink.buffer() += std::string(2 * kSpillBytes, 'x');
  sink.spill();
  sink.flush();
  sink.buffer() += "end";
  // take returns the text that was spilled and flushed, followed by what was added after the flush
  // and is still in the buffer.
  EXPECT_EQ(sink.take(), std::string(2 * kSpillBytes, 'x') + "end");
}

}  // namespace
}  // namespace corvane::report
