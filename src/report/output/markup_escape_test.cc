#include "report/output/markup_escape.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

// The two ways the views use it: XML's (line ends as references, controls
// the language allows left as they are) and the page's (controls shown,
// line ends kept).
const MarkupEscapes kXmlLike{VisibleEscapes{true, false}, "&apos;", true};
const MarkupEscapes kPageLike{VisibleEscapes{true, true}, "&#39;", false};
const MarkupEscapes kNameLike{kNameEscapes, "&apos;", true};

TEST(MarkupEscape, EachMarkupCharacterAndLineEnd) {
  const struct {
    std::string text;
    const MarkupEscapes* how;
    std::string want;
  } cases[] = {
      {"a&b", &kXmlLike, "a&amp;b"},
      {"a<b", &kXmlLike, "a&lt;b"},
      {"a>b", &kXmlLike, "a&gt;b"},
      {"a\"b", &kXmlLike, "a&quot;b"},
      {"a'b", &kXmlLike, "a&apos;b"},
      {"a'b", &kPageLike, "a&#39;b"},
      {"<script>alert('x')</script>", &kPageLike, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      // A reference in the input is text, escaped again, never passed through.
      {"&amp;&#10;", &kXmlLike, "&amp;amp;&amp;#10;"},
      // Line ends as references where asked (attribute values keep them), as they are otherwise.
      {"a\tb\nc\r\nd", &kXmlLike, "a&#9;b&#10;c&#13;&#10;d"},
      {"a\tb\nc\r\nd", &kPageLike, "a\tb\nc\r\nd"},
      // A name stays on one line: its line ends are shown before any reference is made.
      {"a\tb\nc", &kNameLike, "a\\x09b\\x0Ac"},
      // Input is made visible first; the escapes it writes hold no markup character.
      {"\x1b[31m<b>", &kXmlLike, "\\x1B[31m&lt;b&gt;"},
      {"back\\slash", &kXmlLike, "back\\\\slash"},
      {"bad \xff byte", &kPageLike, "bad \\xFF byte"},
      {"lone\rcr", &kPageLike, "lone\\x0Dcr"},
      {"\xe2\x80\xae" "evil", &kPageLike, "\\u202Eevil"},
      {"\xe2\x80\xae" "evil", &kXmlLike, "\xe2\x80\xae" "evil"},
      {"plain text, ünïcode", &kXmlLike, "plain text, ünïcode"},
      {"", &kXmlLike, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markup_escape(c.text, *c.how), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::report
