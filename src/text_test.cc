#include "text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

using ::testing::ElementsAreArray;

// U+FFFD REPLACEMENT CHARACTER as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(TextUtf8, ValidatesWellFormedSequencesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      // Nothing at all is well-formed.
      {"empty", "", true},
      // Plain ASCII, including NUL, which is a valid code point.
      {"ascii with NUL", std::string("a\0b", 3), true},
      // Two-, three- and four-byte forms.
      {"e acute", "\xC3\xA9", true},
      {"euro sign", "\xE2\x82\xAC", true},
      {"emoji", "\xF0\x9F\x98\x80", true},
      // The edges of the ranges that are allowed.
      {"U+0080, smallest two-byte", "\xC2\x80", true},
      {"U+0800, smallest three-byte", "\xE0\xA0\x80", true},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", true},
      {"U+E000, just above the surrogates", "\xEE\x80\x80", true},
      {"U+FFFF, a noncharacter but well-formed", "\xEF\xBF\xBF", true},
      {"U+10000, smallest four-byte", "\xF0\x90\x80\x80", true},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", true},
      // Overlong encodings.
      {"overlong NUL C0 80", "\xC0\x80", false},
      {"overlong slash C1 AF", "\xC1\xAF", false},
      {"overlong three-byte E0 80 80", "\xE0\x80\x80", false},
      {"overlong three-byte E0 9F BF", "\xE0\x9F\xBF", false},
      {"overlong four-byte F0 80 80 80", "\xF0\x80\x80\x80", false},
      {"overlong four-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
      // Surrogates are not scalar values.
      {"high surrogate ED A0 80", "\xED\xA0\x80", false},
      {"low surrogate ED BF BF", "\xED\xBF\xBF", false},
      // Beyond U+10FFFF.
      {"U+110000 F4 90 80 80", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "\xFF", false},
      // A continuation byte with no lead.
      {"lone continuation", "a\x80" "b", false},
      // Sequences cut short, at the end and in the middle.
      {"truncated two-byte", "\xC3", false},
      {"truncated three-byte at end", "a\xE2\x82", false},
      {"truncated four-byte at end", "\xF0\x9F\x98", false},
      {"truncated three-byte before ASCII", "\xE2\x82z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
}

TEST(TextUtf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Valid text passes through unchanged.
      {"valid mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // 80 is not allowed after F0, so F0 alone is one subpart and each 80 another.
      {"F0 80 80", "\xF0\x80\x80", fffd(3)},
      // A valid prefix cut off by the end is a single subpart.
      {"E2 82 at end", "\xE2\x82", fffd(1)},
      {"F0 9F 98 then ASCII", "\xF0\x9F\x98!", fffd(1) + "!"},
      // 90 is not allowed after F4: four separate subparts.
      {"F4 90 80 80", "\xF4\x90\x80\x80", fffd(4)},
      // A0 is not allowed after ED: three separate subparts.
      {"surrogate ED A0 80", "\xED\xA0\x80", fffd(3)},
      // C0 can never start a sequence.
      {"overlong C0 AF", "\xC0\xAF", fffd(2)},
      {"FF FE", "\xFF\xFE", fffd(2)},
      // A good sequence after a bad prefix is kept.
      {"bad prefix then euro", "\xE2\x82\xE2\x82\xAC", fffd(1) + "\xE2\x82\xAC"},
      {"euro then dangling lead", "\xE2\x82\xAC\xE2", "\xE2\x82\xAC\xEF\xBF\xBD"},
      // The example of the Unicode standard's recommended practice.
      {"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD" "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.expected) << c.name;
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"only whitespace", " \t\r\n ", ""},
      // Inner whitespace stays.
      {"ascii spaces", "  a b  ", "a b"},
      {"C0 controls TAB..CR", "\t\n\v\f\rx\r\n", "x"},
      // Non-ASCII White_Space characters.
      {"U+0085 NEL", "\xC2\x85x\xC2\x85", "x"},
      {"U+00A0 NBSP", "\xC2\xA0x\xC2\xA0", "x"},
      {"U+1680 ogham space", "\xE1\x9A\x80x", "x"},
      {"U+2000 and U+200A", "\xE2\x80\x80x\xE2\x80\x8A", "x"},
      {"U+2028 and U+2029", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"U+202F and U+205F", "\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"U+3000 ideographic space", "\xE3\x80\x80x y\xE3\x80\x80", "x y"},
      // Look-alikes that are not White_Space stay.
      {"U+200B zero width space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"U+FEFF byte order mark", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"U+180E mongolian vowel separator", "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      {"information separators 1C..1F", "\x1Cx\x1F", "\x1Cx\x1F"},
      // An invalid byte is not whitespace.
      {"invalid byte kept", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.expected) << c.name;
}

TEST(TextSplit, SplitsLinesAtLineFeeds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // No text, no lines.
      {"empty", "", {}},
      // One line feed ends one empty line.
      {"single LF", "\n", {""}},
      {"single CRLF", "\r\n", {""}},
      {"no final LF", "a", {"a"}},
      // The final line feed adds no empty line.
      {"final LF", "a\nb\n", {"a", "b"}},
      {"blank line inside", "a\n\nb", {"a", "", "b"}},
      {"two LFs", "\n\n", {"", ""}},
      // CR before LF belongs to the line end.
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      // A lone CR is part of the line.
      {"lone CR inside", "a\rb\n", {"a\rb"}},
      {"lone CR at end", "a\r", {"a\r"}},
      {"CR CR LF keeps one CR", "a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) EXPECT_THAT(split_lines(c.text), ElementsAreArray(c.expected)) << c.name;
}

TEST(TextSplit, SplitsWordsAtUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"only whitespace", " \t\n ", {}},
      // Runs of mixed whitespace separate once.
      {"ascii runs", " a  b\tc\r\n", {"a", "b", "c"}},
      {"NBSP separates", "a\xC2\xA0" "b", {"a", "b"}},
      {"ideographic space separates", "x\xE3\x80\x80y", {"x", "y"}},
      // U+200B is not whitespace, so it does not split.
      {"zero width space joins", "a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
      {"non-ASCII words", "\xCE\xB1\xCE\xB2 \xCE\xB3", {"\xCE\xB1\xCE\xB2", "\xCE\xB3"}},
  };
  for (const auto& c : cases) EXPECT_THAT(split_words(c.text), ElementsAreArray(c.expected)) << c.name;
}

TEST(TextSplit, SplitAllKeepsEmptyPieces) {
  EXPECT_THAT(split_all("a::b:", ':'), ElementsAreArray({"a", "", "b", ""}));
  EXPECT_THAT(split_all("", ':'), ElementsAreArray({""}));
}

TEST(TextParseUnsigned, AcceptsOptionalPlusAndDigitsWithinRange) {
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"zero", "0", 65535, 0},
      {"plus then digits", "+42", 65535, 42},
      {"leading zeros", "007", 65535, 7},
      {"many leading zeros at the limit", "00000065535", 65535, 65535},
      {"exactly max", "65535", 65535, 65535},
      // One past the type's range.
      {"max plus one", "65536", 65535, std::nullopt},
      {"u64 max", "18446744073709551615", kU64Max, kU64Max},
      {"2^64 overflows", "18446744073709551616", kU64Max, std::nullopt},
      {"far too long", "99999999999999999999999", kU64Max, std::nullopt},
      // A single digit above a small maximum.
      {"digit above max 5", "9", 5, std::nullopt},
      {"one above max 0", "1", 0, std::nullopt},
      {"zero with max 0", "0", 0, 0},
      // Nothing or signs only.
      {"empty", "", 65535, std::nullopt},
      {"plus alone", "+", 65535, std::nullopt},
      {"two plus signs", "++1", 65535, std::nullopt},
      {"minus", "-1", 65535, std::nullopt},
      {"minus zero", "-0", 65535, std::nullopt},
      // No whitespace is skipped.
      {"leading space", " 1", 65535, std::nullopt},
      {"trailing space", "1 ", 65535, std::nullopt},
      {"trailing LF", "1\n", 65535, std::nullopt},
      // Other number forms.
      {"hex", "0x10", 65535, std::nullopt},
      {"exponent", "1e3", 65535, std::nullopt},
      {"digit separator", "1_000", 65535, std::nullopt},
      {"fraction", "1.0", 65535, std::nullopt},
      {"arabic-indic digit", "\xD9\xA1", 65535, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.text, c.max), c.expected) << c.name;
}

TEST(TextTerminalSafe, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string in;
    std::string out;
    const char* what;
  };
  std::vector<Case> cases = {
      {"plain text, tabs\tand\nlines\n", "plain text, tabs\tand\nlines\n", "unchanged"},
      {"caf\xc3\xa9 \xe2\x86\xb3", "caf\xc3\xa9 \xe2\x86\xb3", "other UTF-8 unchanged"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "title sequence"},
      {"\x1b]52;c;ZXZpbA==\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\", "clipboard write"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "clear screen"},
      {std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f", "C0 and DEL"},
      {"row\r\nnext\r\n", "row\r\nnext\r\n", "CRLF line ends stay"},
      {"FAIL\rPASS", "FAIL\\x0dPASS", "lone CR"},
      {"end\r", "end\\x0d", "CR at the end"},
      {"\r\r\n", "\\x0d\r\n", "CR before CRLF"},
      {"\xc2\x9b" "2J \xc2\x85", "\\u009b2J \\u0085", "C1 as code points"},
      {"\x9b" "2J \xff", "\\x9b" "2J \xff", "C1 byte outside UTF-8; other invalid bytes stay"},
      {"\xc2\xa0", "\xc2\xa0", "U+00A0 is no control"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.what;
}

// The report's policy: whatever the bytes, valid UTF-8 in which an escape
// cannot be forged by writing it out literally.
TEST(TextEscapeVisible, ShowsControlsBidiInvalidBytesAndTheBackslash) {
  struct Case {
    std::string in;
    std::string out;
    const char* what;
  };
  std::vector<Case> cases = {
      {"plain text, tabs\tand\nlines\r\n", "plain text, tabs\tand\nlines\r\n", "unchanged"},
      {"caf\xc3\xa9 \xe2\x86\xb3 \xc2\xa0", "caf\xc3\xa9 \xe2\x86\xb3 \xc2\xa0", "other UTF-8 unchanged"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "title sequence"},
      {std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f", "C0 and DEL"},
      {"FAIL\rPASS end\r", "FAIL\\x0dPASS end\\x0d", "lone CR"},
      {"\xc2\x9b" "2J \xc2\x85", "\\u009b2J \\u0085", "C1 as code points"},
      {"\xe2\x80\xaa\xe2\x80\xae" "abc\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202eabc\\u2066\\u2069", "bidi controls"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029", "line and paragraph separators"},
      {"\xe2\x80\xad\xe2\x81\xa5", "\\u202d\xe2\x81\xa5", "U+2065 is no bidi control"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\\ufffe\\uffff", "noncharacters"},
      {"\x9b" "2J \xff", "\\x9b" "2J \\xff", "invalid bytes, C1 or not"},
      {"\xe2\x82z \xf0\x9f\x98", "\\xe2\\x82z \\xf0\\x9f\\x98", "each byte of a cut sequence"},
      {"C:\\temp", "C:\\\\temp", "backslash"},
      {"\\x1b", "\\\\x1b", "a written-out escape stays distinct from an escaped ESC"},
      {"", "", "empty"},
  };
  for (const auto& c : cases) {
    std::string out = escape_visible(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_TRUE(is_valid_utf8(out)) << c.what;
  }
  // The escaped forms of an ESC and of its spelling differ.
  EXPECT_NE(escape_visible("\x1b"), escape_visible("\\x1b"));
}

TEST(TextEscapeVisible, UpperHexAndWithoutTheControlsOfATerminal) {
  VisibleEscapes markup{true, false};
  EXPECT_EQ(escape_visible("esc\x1b del\x7f c1\xc2\x85 cr\r bidi\xe2\x80\xae", markup),
            "esc\\x1B del\x7f c1\xc2\x85 cr\r bidi\xe2\x80\xae");
  EXPECT_EQ(escape_visible("\xff\\ \xef\xbf\xbe", markup), "\\xFF\\\\ \\uFFFE");
  EXPECT_EQ(escape_visible("\xe2\x80\xae\xc2\x9b\x7f", VisibleEscapes{true, true}), "\\u202E\\u009B\\x7F");
}

// The audit's own escaping is not the report's: its output stays as it was.
// A name shows one way in every output and never spans lines: every
// control, line ends and tab included, is escaped like the backslash.
TEST(TextEscapeVisible, NamesStayOnOneLine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"stor1", "stor1"},
      {"a\nb", "a\\x0Ab"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"a\rb", "a\\x0Db"},
      {"a\tb", "a\\x09b"},
      {"a\x1b[2Jb", "a\\x1B[2Jb"},
      {"a\\b", "a\\\\b"},
      {"a\\x0Ab", "a\\\\x0Ab"},
      {"a\x7f\xc2\x85\xe2\x80\xae\xe2\x80\xa8", "a\\x7F\\u0085\\u202E\\u2028"},
      {"\xff", "\\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_name(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(visible_name(c.in).find_first_of("\n\r\t\x1b"), std::string::npos);
  }
  EXPECT_NE(visible_name("a\nb"), visible_name("a\\x0Ab")) << "distinct names stay distinct";
}

TEST(TextEscapeVisible, TheAuditsTerminalSafeIsUnchanged) {
  EXPECT_EQ(terminal_safe("C:\\temp \xff \xe2\x80\xae"), "C:\\temp \xff \xe2\x80\xae");
}

}  // namespace
}  // namespace corvane
