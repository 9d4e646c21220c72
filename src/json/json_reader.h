#pragma once
// A strict JSON reader over text already known to be valid UTF-8: members
// and elements are handed to callbacks as they are met, so that a caller
// builds its own values without a tree in between, and every fault names
// its byte offset.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace corvane {

/// A JSON fault and the byte offset where it was found.
struct JsonFault {
  std::string message;
  std::size_t offset = 0;
};

/// Reads JSON values from text, starting at an offset.
class JsonReader {
 public:
  using Status = Result<Unit, JsonFault>;

  JsonReader(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  /// The offset of the next unread byte.
  std::size_t pos() const { return pos_; }
  /// Skips JSON whitespace.
  void skip_space();
  /// The next byte after whitespace, or '\0' at the end.
  char peek();
  /// Reads an object; member(key, offset of the key) reads each value. A key
  /// met twice is a fault.
  Status object(const std::function<Status(const std::string& key, std::size_t at)>& member);
  /// Reads an array; element(index, offset) reads each value.
  Status array(const std::function<Status(std::size_t index, std::size_t at)>& element);
  /// Reads a string value.
  Result<std::string, JsonFault> string();
  /// Reads a string, or null as nothing.
  Result<std::optional<std::string>, JsonFault> string_or_null();
  /// Reads and drops any value, nested at most 64 deep.
  Status skip();
  /// A fault at the current offset ("truncated JSON document" at the end).
  JsonFault fault(std::string message) const {
    return JsonFault{pos_ >= text_.size() ? "truncated JSON document" : std::move(message), pos_};
  }

 private:
  Status skip_at(int depth);
  Status number();
  Status literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_;
};

}  // namespace corvane
