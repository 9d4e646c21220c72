#pragma once
// The one writer of XML for the JUnit file: elements, attributes and text,
// with every attribute value and text escaped on the way in, so that no
// caller can put raw input into the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_sink.h"

namespace corvane::report {

/// Input text as XML content or attribute value: characters XML 1.0 cannot
/// hold and bytes that are not UTF-8 as visible "\xNN" or "\uFFFE" escapes,
/// the backslash doubled, markup characters and line ends as references.
std::string xml_escape(std::string_view text);

/// A name from an input (a host name) as XML holds it: `visible_name`
/// (every control shown, on one line), then the markup characters as references.
std::string xml_name_escape(std::string_view text);

/// Writes one XML document into out, two-space indented, an element per line.
class XmlWriter {
 public:
  /// Starts the document with its XML declaration.
  explicit XmlWriter(std::string& out);
  /// Writes into an output, handing the text on between elements.
  explicit XmlWriter(OutputSink& sink);
  /// Opens an element (names are the program's own).
  XmlWriter& start(std::string_view name);
  /// An attribute of the element just opened.
  XmlWriter& attribute(std::string_view name, std::string_view value);
  XmlWriter& attribute(std::string_view name, std::uint64_t value);
  /// An attribute holding a name from an input, escaped by `xml_name_escape`.
  XmlWriter& name_attribute(std::string_view name, std::string_view value);
  /// The element's text, on its line; the element then takes no children.
  XmlWriter& text(std::string_view content);
  /// Closes the innermost element ("/>" when it holds nothing).
  XmlWriter& end();

 private:
  struct Open {
    std::string_view name;
    bool has_content = false;
    bool has_text = false;
  };
  void finish_tag();
  XmlWriter& escaped_attribute(std::string_view name, const std::string& escaped);

  std::string& out_;
  OutputSink* sink_ = nullptr;
  std::vector<Open> open_;
  bool tag_open_ = false;  // "<name attrs" written, ">" not yet
};

}  // namespace corvane::report
