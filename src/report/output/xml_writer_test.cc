#include "report/output/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::report {
namespace {

// Input text in the two places XML takes it: an attribute value and an
// element's text; both keep every character, none of them markup.
TEST(XmlWriter, AttributeValuesAndTextAreEscaped) {
  const struct {
    std::string input;
    std::string attribute;  // as written by attribute() and by text()
    std::string name;       // as written by name_attribute()
  } cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"say \"hi\" 'there'", "say &quot;hi&quot; &apos;there&apos;", "say &quot;hi&quot; &apos;there&apos;"},
      {"two\nlines\tand\r", "two&#10;lines&#9;and&#13;", "two\\x0Alines\\x09and\\x0D"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07", "\\x1B]0;title\\x07"},
      // XML allows DEL and C1 controls; a host name shows them all the same.
      {"del\x7f c1\xc2\x85", "del\x7f c1\xc2\x85", "del\\x7F c1\\u0085"},
      {"non\xef\xbf\xbe" "char \xff", "non\\uFFFEchar \\xFF", "non\\uFFFEchar \\xFF"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string out;
    XmlWriter w(out);
    w.start("e").attribute("a", c.input).name_attribute("n", c.input).text(c.input).end();
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e a=\"" + c.attribute + "\" n=\"" + c.name + "\">" +
                       c.attribute + "</e>\n");
  }
}

TEST(XmlWriter, ElementsNestIndentedOnePerLine) {
  std::string out;
  XmlWriter w(out);
  w.start("suites").attribute("tests", std::uint64_t{18446744073709551615u});
  w.start("suite").attribute("name", "n1");
  w.start("case").text("one").end();
  w.start("empty").end();
  w.end();
  w.start("suite").end();
  w.end();
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<suites tests=\"18446744073709551615\">\n"
            "  <suite name=\"n1\">\n"
            "    <case>one</case>\n"
            "    <empty/>\n"
            "  </suite>\n"
            "  <suite/>\n"
            "</suites>\n");
}

// A sink that hands on every byte it may, keeping each part.
class PartsSink : public OutputSink {
 public:
  PartsSink() : OutputSink(1) {}
  std::vector<std::string> parts;

 protected:
  Result<Unit, IoError> write(std::string_view text) override {
    parts.emplace_back(text);
    return Unit{};
  }
};

TEST(XmlWriter, WritesIntoAnOutputAsItGoes) {
  auto document = [](XmlWriter& w) {
    w.start("a").attribute("x", "<1>");
    for (int i = 0; i < 3; ++i) w.start("b").text("t&").end();
    w.end();
  };
  std::string whole;
  XmlWriter into_string(whole);
  document(into_string);

  PartsSink sink;
  XmlWriter into_sink(sink);
  document(into_sink);
  sink.flush();
  std::string joined;
  for (const auto& p : sink.parts) joined += p;
  EXPECT_EQ(joined, whole);
  EXPECT_GT(sink.parts.size(), 1u) << "the text is handed on between elements, not held to the end";
}

}  // namespace
}  // namespace corvane::report
