/*
 * Tests the reader through its public calls: string decoding, fault messages with their offsets,
 * skipping whole values, the order and offsets of callbacks, an early end when a callback faults,
 * and a round trip through JsonWriter.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_writer.h"

namespace corvane {
namespace {

TEST(JsonReader, DecodesStrings) {
  struct Case {
    const char* what;
    std::string json;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain text")", "plain text"},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"\\u below U+0080", R"("a\u0000b\u001F\u007f")", std::string("a\0b\x1f\x7f", 5)},
      {"\\u to two and three UTF-8 bytes", R"("\u00e9\u21B3")", "\xc3\xa9\xe2\x86\xb3"},
      {"surrogate pair to four bytes", R"("\ud83d\udcbe")", "\xf0\x9f\x92\xbe"},
      {"raw UTF-8 kept", "\"caf\xc3\xa9 \xe2\x80\xa8\"", "caf\xc3\xa9 \xe2\x80\xa8"},
      {"empty", R"("")", ""},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json, 0);
    auto s = r.string();
    // Each case must decode fully and leave pos() just past the closing quote.
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error().message;
    EXPECT_EQ(*s, c.text) << c.what;
    EXPECT_EQ(r.pos(), c.json.size()) << c.what << ": stops after the closing quote";
  }
}

TEST(JsonReader, FaultsNameWhatAndWhere) {
  struct Case {
    const char* what;
    std::string json;
    std::string message;
    std::size_t offset;
  };
  // Escape faults point at the backslash, and a value is judged at its first byte. Sixty-five
  // brackets fault at 64, where skip_at reaches depth 64.
  const std::vector<Case> cases = {
      {"control byte", "\"a\x01z\"", "control character in a string", 2},
      {"raw line feed", "\"a\nz\"", "control character in a string", 2},
      {"unknown escape", R"("a\qz")", "bad escape in a string", 2},
      {"short \\u", R"("\u12G4")", "bad \\u escape", 1},
      {"lone low surrogate", R"("\udc00")", "lone surrogate in a \\u escape", 1},
      {"high surrogate then text", R"("\ud800x")", "lone surrogate in a \\u escape", 1},
      {"high surrogate then no low one", R"("\ud800\u0041")", "lone surrogate in a \\u escape", 1},
      {"unterminated string", R"("abc)", "truncated JSON document", 4},
      {"duplicate member", R"({"a": 1, "a": 2})", "duplicate member \"a\"", 9},
      {"member without colon", R"({"a" 1})", "expected ':'", 5},
      {"member name not a string", R"({a: 1})", "expected a member name", 1},
      {"missing comma in an object", R"({"a": 1 "b": 2})", "expected ',' or '}'", 8},
      {"missing comma in an array", "[1 2]", "expected ',' or ']'", 3},
      {"trailing comma", "[1,]", "invalid JSON value", 3},
      {"truncated array", "[1,", "truncated JSON document", 3},
      {"bare minus", "-x", "invalid JSON value", 0},
      {"fraction without digits", "1.e5", "invalid JSON number", 2},
      {"exponent without digits", "1e+]", "invalid JSON number", 3},
      {"misspelt literal", "tru ", "invalid JSON value", 0},
      {"nested too deeply", std::string(65, '[') + std::string(65, ']'), "JSON nested too deeply", 64},
  };
  // Every case goes through skip(), so faults from object, array, string and number all appear in
  // the same form.
  for (const auto& c : cases) {
    JsonReader r(c.json, 0);
    auto got = r.skip();
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
    EXPECT_EQ(got.error().offset, c.offset) << c.what;
  }
}

TEST(JsonReader, ReadsValuesItSkips) {
  // Sixty-four brackets stay within the cap, because depths 0 to 63 are allowed.
  const std::vector<std::string> values = {"0",  "-0.5e-3", "12E+2", "true", "false", "null", "\"\"", "{}",
                                           "[]", std::string(64, '[') + std::string(64, ']'),
                                           R"({"a": [1, {"b": null}], "c": "d"})"};
  for (const auto& json : values) {
    JsonReader r(json, 0);
    auto got = r.skip();
    ASSERT_TRUE(got.ok()) << json << ": " << got.error().message;
    // pos() equal to the size shows the whole value was consumed with nothing left unread.
    EXPECT_EQ(r.pos(), json.size()) << json;
  }
}

TEST(JsonReader, HandsMembersAndElementsToTheCallbacksInOrder) {
  const std::string json = R"( {"x": ["p", null, "q"], "y": "z"} )";
  JsonReader r(json, 0);
  std::vector<std::string> seen;
  auto got = r.object([&](const std::string& key, std::size_t at) -> JsonReader::Status {
    seen.push_back(key + "@" + std::to_string(at));
    if (key == "y") {
      auto s = r.string();
      if (!s) return s.error();
      seen.push_back(*s);
      return Unit{};
    }
    return r.array([&](std::size_t i, std::size_t el_at) -> JsonReader::Status {
      auto s = r.string_or_null();
      if (!s) return s.error();
      seen.push_back(std::to_string(i) + "@" + std::to_string(el_at) + "=" + s->value_or("(null)"));
      return Unit{};
    });
  });
  ASSERT_TRUE(got.ok()) << got.error().message;
  // Offsets are the bytes after whitespace. The leading space puts "x" at 2, "p" at 8, null at 13,
  // "q" at 19 and "y" at 25.
  EXPECT_EQ(seen, (std::vector<std::string>{"x@2", "0@8=p", "1@13=(null)", "2@19=q", "y@25", "z"}));
}

TEST(JsonReader, AFaultInACallbackEndsTheRead) {
  const std::string json = R"({"a": 1, "b": 2})";
  JsonReader r(json, 0);
  std::vector<std::string> keys;
  auto got = r.object([&](const std::string& key, std::size_t at) -> JsonReader::Status {
    keys.push_back(key);
    return JsonFault{"no numbers here", at};
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "no numbers here");
  // The callback built its fault from the key offset 1, and object returns that fault unchanged.
  EXPECT_EQ(got.error().offset, 1u);
  EXPECT_EQ(keys, std::vector<std::string>{"a"}) << "the second member is not read";
}

// The texts cover quotes, backslashes, NUL and other control bytes that the writer escapes, plus
// multibyte UTF-8 that it copies raw.
TEST(JsonReader, ReadsBackWhatTheWriterWrote) {
  const std::vector<std::string> texts = {
      "",          "say \"hi\"",      "C:\\dir\\",         "/etc/fstab", std::string("a\0b", 3),
      "\x01\x1f\x7f", "\b\f\n\r\t\v", "\x1b]0;title\x07", "caf\xc3\xa9 \xe2\x86\xb3 \xf0\x9f\x92\xbe \xe2\x80\xa8"};
  for (const auto& t : texts) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    w.value(t);
    w.end_array();
    JsonReader r(out, 0);
    std::string back;
    // The single element is read by the same reader inside the array callback.
    auto got = r.array([&](std::size_t, std::size_t) -> JsonReader::Status {
      auto s = r.string();
      if (!s) return s.error();
      back = *s;
      return Unit{};
    });
    ASSERT_TRUE(got.ok()) << out << ": " << got.error().message;
    EXPECT_EQ(back, t) << out;
  }
}

}  // namespace
}  // namespace corvane
