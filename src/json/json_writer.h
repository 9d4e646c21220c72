#pragma once
// A JSON writer that appends to one string or output as it goes, two-space
// indented like a pretty-printed document; every string goes through its
// escaping, so no caller can emit raw text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_sink.h"

namespace corvane {

/// Writes one JSON document into out.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  /// Writes into an output, handing the text on between values.
  explicit JsonWriter(OutputSink& sink) : out_(sink.buffer()), sink_(&sink) {}

  /// Starts an object or array as the next value.
  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  /// Ends the innermost object or array.
  void end_object() { close('}'); }
  void end_array() { close(']'); }
  /// The name of the next member of the current object.
  void key(std::string_view name);
  /// Values.
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::uint64_t n);
  void value(bool b);
  void null();

 private:
  void element();  // before any value: separator and indentation
  void open(char c);
  void close(char c);
  void indent();
  void string(std::string_view text);

  std::string& out_;
  OutputSink* sink_ = nullptr;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

/// text as a JSON string literal, quotes included; bytes that are not UTF-8
/// become U+FFFD.
std::string json_quote(std::string_view text);

}  // namespace corvane
