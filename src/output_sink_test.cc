/*
 * Checks OutputSink against PartsSink, whose recorded parts and write attempts the test reads.
 * Spill keeps text below the threshold and hands all of it on once the threshold is reached. Flush
 * hands on the rest, and after a failed write nothing more is tried.
 */
#include "output_sink.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "parts_sink.h"

namespace corvane {
namespace {

using testing::PartsSink;

TEST(OutputSink, HandsTextOnOncePastItsThresholdAndStopsAtTheFirstFailedWrite) {
  PartsSink sink(4);
  sink.buffer() += "abc";
  sink.spill();
  EXPECT_TRUE(sink.parts.empty()) << "below the threshold the text stays";
  sink.buffer() += "de";
  sink.spill();
  EXPECT_EQ(sink.parts, std::vector<std::string>{"abcde"}) << "at the threshold all of it goes";
  EXPECT_EQ(sink.buffer(), "");
  sink.buffer() += "f";
  sink.flush();
  sink.flush();
  EXPECT_EQ(sink.parts, (std::vector<std::string>{"abcde", "f"})) << "flush hands on the rest, and nothing when empty";
  EXPECT_FALSE(sink.error());

  // The expectations below show that "one" is handed on, the write of "two" fails with ENOSPC, and
  // "three" is dropped without a further attempt.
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

TEST(OutputSink, AStringSinkKeepsWhatWasFlushedAndWhatIsStillBuffered) {
  StringSink sink;
  // The text is twice kSpillBytes, but a StringSink's threshold is the largest size_t, so spill
  // keeps it buffered and take joins it with "end".
  sink.buffer() += std::string(2 * kSpillBytes, 'x');
  sink.spill();
  sink.flush();
  sink.buffer() += "end";
  EXPECT_EQ(sink.take(), std::string(2 * kSpillBytes, 'x') + "end");
}

}  // namespace
}  // namespace corvane
