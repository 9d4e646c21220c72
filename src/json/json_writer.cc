/*
 * Writes JSON by appending to out_. Before each value, element() adds the comma and a newline with
 * indentation, using a stack of per-container "nothing written yet" flags. after_key_ skips that
 * step so a value stays on its key's line. Text that is not valid UTF-8 passes through lossy_utf8
 * before escaping.
 */
#include "json/json_writer.h"

#include <fmt/format.h>

#include "text.h"

namespace corvane {

void JsonWriter::indent() {
  out_ += '\n';
  // Indentation is two spaces per container still open.
  out_.append(2 * empty_.size(), ' ');
}

void JsonWriter::element() {
  // Nothing written is read back, so the text so far may go at any value.
  if (sink_ != nullptr) sink_->spill();
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  indent();
}

void JsonWriter::open(char c) {
  element();
  out_ += c;
  empty_.push_back(true);
}

void JsonWriter::close(char c) {
  bool was_empty = empty_.back();
  empty_.pop_back();
  // A container that stayed empty closes without a newline, giving [] and {}.
  if (!was_empty) indent();
  out_ += c;
}

void JsonWriter::key(std::string_view name) {
  element();
  string(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  element();
  string(text);
}

void JsonWriter::value(std::uint64_t n) {
  element();
  out_ += std::to_string(n);
}

void JsonWriter::value(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  element();
  out_ += "null";
}

void JsonWriter::string(std::string_view text) {
  if (!is_valid_utf8(text)) {
    string(lossy_utf8(text));
    return;
  }
  out_ += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: out_ += fmt::format("\\u{:04x}", c);
    }
  }
  out_.append(text.data() + plain, text.size() - plain);
  out_ += '"';
}

std::string json_quote(std::string_view text) {
  std::string out;
  JsonWriter w(out);
  w.value(text);
  return out;
}

}  // namespace corvane
