#pragma once
// A JSON writer that appends to one string as it goes, two-space indented
// like a pretty-printed document; every string goes through its escaping,
// so no caller can emit raw text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Writes one JSON document into out.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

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
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

/// text as a JSON string literal, quotes included; bytes that are not UTF-8
/// become U+FFFD.
std::string json_quote(std::string_view text);

}  // namespace corvane
