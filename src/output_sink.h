#pragma once
// Where the text of one output goes while it is rendered. The writers append
// to the sink's buffer and call spill() where the text may be handed on; the
// sink passes it on whenever it has grown past a threshold, so that an output
// file or the view is never held whole.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace corvane {

/// Text on its way to one output.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  /// The text not yet handed on; writers append to it.
  std::string& buffer() { return buffer_; }
  /// Hands the buffered text on once it has grown to the threshold.
  void spill() {
    if (buffer_.size() >= spill_at_) flush();
  }
  /// Hands all of the buffered text on.
  void flush();
  /// The first write that failed; once set, further text is dropped.
  const std::optional<IoError>& error() const { return error_; }

 protected:
  /// A sink that hands its text on in parts of about spill_at bytes.
  explicit OutputSink(std::size_t spill_at) : spill_at_(spill_at) {}
  /// Writes one part of the text where the output goes.
  virtual Result<Unit, IoError> write(std::string_view text) = 0;

 private:
  std::string buffer_;
  std::size_t spill_at_;
  std::optional<IoError> error_;
};

/// The size of the parts a file or standard output is written in.
inline constexpr std::size_t kSpillBytes = 1u << 20;

/// Holds the whole text, for callers that want it as one string.
class StringSink : public OutputSink {
 public:
  StringSink() : OutputSink(std::numeric_limits<std::size_t>::max()) {}
  /// The whole text written so far; the sink is then empty.
  std::string take();
  /// Room for n bytes, when the size is known beforehand.
  void reserve(std::size_t n) { buffer().reserve(n); }

 protected:
  Result<Unit, IoError> write(std::string_view text) override;

 private:
  std::string text_;
};

/// Writes into a temporary file as the text grows.
class TempFileSink : public OutputSink {
 public:
  explicit TempFileSink(TempFile& file) : OutputSink(kSpillBytes), file_(file) {}

 protected:
  Result<Unit, IoError> write(std::string_view text) override { return file_.write(text); }

 private:
  TempFile& file_;
};

/// Writes to standard output as the text grows.
class StdoutSink : public OutputSink {
 public:
  StdoutSink() : OutputSink(kSpillBytes) {}

 protected:
  Result<Unit, IoError> write(std::string_view text) override { return platform().write_stdout(text); }
};

/// Writes to standard error as the text grows.
class StderrSink : public OutputSink {
 public:
  StderrSink() : OutputSink(kSpillBytes) {}

 protected:
  Result<Unit, IoError> write(std::string_view text) override { return platform().write_stderr(text); }
};

/// Renders into a StringSink and returns its text, or the render's error.
template <class Render>
Result<std::string> render_to_string(Render&& render) {
  StringSink sink;
  Result<Unit> done = render(sink);
  if (!done) return done.error();
  return sink.take();
}

}  // namespace corvane
