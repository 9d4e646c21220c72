/*
 * Checks json_quote output byte for byte and, where the input is valid UTF-8, that nlohmann parses
 * it back to the input. It also checks that nested output matches nlohmann's two-space dump.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

TEST(JsonWriter, StringsAreEscapedAsJsonRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"/etc/fstab", "\"/etc/fstab\""},
      {"\x01\x1f\v", "\"\\u0001\\u001f\\u000b\""},
      {"quote \" and \\ backslash", "\"quote \\\" and \\\\ backslash\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x1b[2J\x7f", "\"\\u001b[2J\x7f\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      {"caf\xc3\xa9 \xe2\x80\xae", "\"caf\xc3\xa9 \xe2\x80\xae\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_quote(c.in), c.out) << c.in;
    // The invalid byte is replaced by U+FFFD, so parsing cannot give back the original input.
    if (c.in != "bad\xff") {
      EXPECT_EQ(nlohmann::json::parse(json_quote(c.in)).get<std::string>(), c.in);
    }
  }
}

TEST(JsonWriter, NestingIsIndentedLikeAPrettyPrintedDocument) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("empty_list");
  w.begin_array();
  w.end_array();
  w.key("empty_map");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.value(std::uint64_t{1});
  w.begin_object();
  w.key("a");
  w.null();
  w.key("b");
  w.value(true);
  w.end_object();
  w.value("x");
  w.end_array();
  w.end_object();
  // ordered_json keeps member order, so dump(2) reproduces the expected layout exactly.
  EXPECT_EQ(out, nlohmann::ordered_json::parse(out).dump(2));
}

}  // namespace
}  // namespace corvane
