/*
 * Parses JSON by moving one position through a string_view. object and array read their own
 * punctuation and hand each member or element to a callback, which must read exactly one value
 * with the same reader, through string, string_or_null, object, array or skip. skip looks at the
 * first byte after whitespace and recurses through object and array, carrying a depth that is
 * capped at kMaxDepth. Each fault carries the offset where it was found. fault() turns any fault
 * raised at the end of the text into "truncated JSON document".
 */
#include "json/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "text.h"

namespace corvane {
namespace {

// skip_at faults once depth reaches this value, so 64 nested arrays pass, while 65 fail at offset
// 64, the 65th bracket.
constexpr int kMaxDepth = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

void JsonReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// This skips whitespace as a side effect, so a caller's following ++pos_ consumes exactly the byte
// returned. The '\0' at the end matches no punctuation, so the caller's fault() becomes "truncated
// JSON document".
char JsonReader::peek() {
  skip_space();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// The set holds the keys already read, so a repeated key faults at its own opening quote. For
// {"a": 1, "a": 2} that is offset 9.
JsonReader::Status JsonReader::object(const std::function<Status(const std::string&, std::size_t)>& member) {
  if (peek() != '{') return fault("expected a JSON object");
  ++pos_;
  std::set<std::string> seen;
  if (peek() == '}') {
    ++pos_;
    return Unit{};
  }
  while (true) {
    if (peek() != '"') return fault("expected a member name");
    // This is taken before string() advances. The same offset serves as the duplicate fault's
    // position and as the callback's second argument.
    std::size_t at = pos_;
    auto key = string();
    if (!key) return key.error();
    if (!seen.insert(*key).second) return JsonFault{fmt::format("duplicate member \"{}\"", *key), at};
    if (peek() != ':') return fault("expected ':'");
    ++pos_;
    // The callback then starts exactly at the first byte of the value.
    skip_space();
    if (auto got = member(*key, at); !got) return got;
    char c = peek();
    // pos_ is advanced unconditionally and stepped back on the fault path so the offset names the
    // offending byte. For {"a": 1 "b": 2} that is the quote of "b" at 8.
    ++pos_;
    if (c == '}') return Unit{};
    if (c != ',') {
      --pos_;
      return fault("expected ',' or '}'");
    }
  }
}

// Only an immediately closing bracket is treated as empty. After a comma the element callback
// always runs, so in "[1,]" the value reader faults on ']' at 3.
JsonReader::Status JsonReader::array(const std::function<Status(std::size_t, std::size_t)>& element) {
  if (peek() != '[') return fault("expected a JSON array");
  ++pos_;
  if (peek() == ']') {
    ++pos_;
    return Unit{};
  }
  for (std::size_t i = 0;; ++i) {
    skip_space();
    if (auto got = element(i, pos_); !got) return got;
    char c = peek();
    ++pos_;
    if (c == ']') return Unit{};
    if (c != ',') {
      --pos_;
      return fault("expected ',' or ']'");
    }
  }
}

// Plain runs are copied in bulk, and each loop pass then handles one quote or escape. Bytes from
// 0x20 upward, including multibyte UTF-8, pass through unchanged.
Result<std::string, JsonFault> JsonReader::string() {
  if (peek() != '"') return fault("expected a string");
  ++pos_;
  std::string out;
  while (true) {
    // Copy the plain run up to the next quote, backslash or control byte.
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.data() + start, pos_ - start);
    // The text ended before a closing quote. Because pos_ is at the end, fault() reports
    // truncation: for "abc the offset is 4.
    if (pos_ >= text_.size()) return fault("unterminated string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') return fault("control character in a string");
    if (++pos_ >= text_.size()) return fault("unterminated string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // This reads exactly four hex digits at pos_ and advances only when all four are valid.
        auto hex4 = [this]() -> std::optional<std::uint32_t> {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          std::uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = hex_digit(text_[pos_ + static_cast<std::size_t>(i)]);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
          }
          pos_ += 4;
          return v;
        };
        // pos_ is already past the 'u', so minus 2 is the backslash that starts the escape.
        std::size_t at = pos_ - 2;
        auto cp = hex4();
        if (!cp) return JsonFault{"bad \\u escape", at};
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return JsonFault{"lone surrogate in a \\u escape", at};
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return JsonFault{"lone surrogate in a \\u escape", at};
          pos_ += 2;
          auto low = hex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return JsonFault{"lone surrogate in a \\u escape", at};
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(*cp));
        break;
      }
      default:
        // pos_ is past the escape letter, so minus 2 points at the backslash.
        return JsonFault{"bad escape in a string", pos_ - 2};
    }
  }
}

// A leading 'n' commits to the literal null. Any other byte goes to string(), which faults with
// "expected a string".
Result<std::optional<std::string>, JsonFault> JsonReader::string_or_null() {
  if (peek() == 'n') {
    if (auto got = literal("null"); !got) return got.error();
    return std::optional<std::string>();
  }
  auto s = string();
  if (!s) return s.error();
  return std::optional<std::string>(std::move(*s));
}

JsonReader::Status JsonReader::skip() { return skip_at(0); }

JsonReader::Status JsonReader::skip_at(int depth) {
  if (depth >= kMaxDepth) return fault("JSON nested too deeply");
  switch (peek()) {
    case '{':
      return object([&](const std::string&, std::size_t) { return skip_at(depth + 1); });
    case '[':
      return array([&](std::size_t, std::size_t) { return skip_at(depth + 1); });
    case '"': {
      auto s = string();
      if (!s) return s.error();
      return Unit{};
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      // Any other first byte is tried as a number. If no digits follow, number() faults with
      // "invalid JSON value".
      return number();
  }
}

// Compares at pos_ without skipping whitespace, relying on the caller's peek. substr clips at the
// end, so a short text simply mismatches: "tru " faults at 0.
JsonReader::Status JsonReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fault("invalid JSON value");
  pos_ += word.size();
  return Unit{};
}

// The grammar is an optional '-', then a lone 0 or a digit run, then an optional fraction and an
// optional signed exponent. A failing fraction or exponent faults after the '.' or exponent sign:
// "1.e5" at 2 and "1e+]" at 3.
JsonReader::Status JsonReader::number() {
  std::size_t start = pos_;
  auto digit = [this] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  auto digits = [&] {
    std::size_t from = pos_;
    while (digit()) ++pos_;
    return pos_ > from;
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    // The reset makes a value that is not a number fault at its first byte, so "-x" faults at 0.
    pos_ = start;
    return fault("invalid JSON value");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return fault("invalid JSON number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return fault("invalid JSON number");
  }
  return Unit{};
}

}  // namespace corvane
