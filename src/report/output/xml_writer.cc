#include "report/output/xml_writer.h"

#include "report/output/markup_escape.h"

namespace corvane::report {

std::string xml_escape(std::string_view text) {
  // XML 1.0 allows DEL, C1 and the bidirectional controls; what it forbids
  // and the bytes that are not UTF-8 become visible escapes. Line ends are
  // references so that attribute values keep them too.
  return markup_escape(text, MarkupEscapes{VisibleEscapes{true, false}, "&apos;", true});
}

std::string xml_name_escape(std::string_view text) {
  return markup_escape(text, MarkupEscapes{kNameEscapes, "&apos;", true});
}

XmlWriter::XmlWriter(std::string& out) : out_(out) { out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }

XmlWriter::XmlWriter(OutputSink& sink) : XmlWriter(sink.buffer()) { sink_ = &sink; }

void XmlWriter::finish_tag() {
  if (!tag_open_) return;
  out_ += '>';
  tag_open_ = false;
}

XmlWriter& XmlWriter::start(std::string_view name) {
  // Nothing written is read back, so the text so far may go at any element.
  if (sink_ != nullptr) sink_->spill();
  if (!open_.empty()) {
    if (!open_.back().has_content) {
      finish_tag();
      out_ += '\n';
    }
    open_.back().has_content = true;
  }
  out_.append(2 * open_.size(), ' ');
  out_ += '<';
  out_ += name;
  open_.push_back(Open{name});
  tag_open_ = true;
  return *this;
}

XmlWriter& XmlWriter::escaped_attribute(std::string_view name, const std::string& escaped) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  out_ += escaped;
  out_ += '"';
  return *this;
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::string_view value) {
  return escaped_attribute(name, xml_escape(value));
}

XmlWriter& XmlWriter::name_attribute(std::string_view name, std::string_view value) {
  return escaped_attribute(name, xml_name_escape(value));
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::uint64_t value) {
  return attribute(name, std::string_view(std::to_string(value)));
}

XmlWriter& XmlWriter::text(std::string_view content) {
  finish_tag();
  out_ += xml_escape(content);
  open_.back().has_content = true;
  open_.back().has_text = true;
  return *this;
}

XmlWriter& XmlWriter::end() {
  Open e = open_.back();
  open_.pop_back();
  if (!e.has_content) {
    out_ += "/>\n";
    tag_open_ = false;
    return *this;
  }
  if (!e.has_text) out_.append(2 * open_.size(), ' ');
  out_ += "</";
  out_ += e.name;
  out_ += ">\n";
  return *this;
}

}  // namespace corvane::report
