#include "output_sink.h"

#include <utility>

namespace corvane {

void OutputSink::flush() {
  if (!error_ && !buffer_.empty())
    if (auto w = write(buffer_); !w) error_ = w.error();
  // clear() keeps the capacity: the next part reuses it.
  buffer_.clear();
}

std::string StringSink::take() {
  // Nothing was handed on yet (the threshold is never reached): the buffer is the text.
  if (text_.empty()) return std::exchange(buffer(), std::string());
  flush();
  return std::move(text_);
}

Result<Unit, IoError> StringSink::write(std::string_view text) {
  text_.append(text);
  return Unit{};
}

}  // namespace corvane
