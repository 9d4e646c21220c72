#pragma once
// The fleet as one self-contained HTML page: inline style sheet and a small
// inline script (sorting and filtering only), a Content-Security-Policy that
// admits nothing but those two by their SHA-256 hashes, and every text that
// came from the audited hosts escaped.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "report/model/fleet.h"
#include "output_sink.h"
#include "result.h"

namespace corvane::report {

/// The one writer of input text into the page, for element content and quoted
/// attribute values alike: `escape_visible` (upper-case hex, controls and
/// bidirectional controls shown), then the markup characters as references.
std::string html_escape(std::string_view text);

/// A name as the page holds it: `visible_name` (every control shown, on
/// one line), then the markup characters as references.
std::string html_name_escape(std::string_view text);

/// A piece of the page: markup of the page's own, or input text escaped.
/// The page is built of these alone, so no template can take raw input.
class Html {
 public:
  Html() = default;
  /// Markup written in the page's code (a string literal).
  template <std::size_t N>
  Html(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: literals convert
  /// Input text, escaped by `html_escape`.
  static Html text(std::string_view input) { return Html(html_escape(input)); }
  /// A name from an input (a host name, a version) in its one visible form,
  /// `visible_name`, then escaped as markup.
  static Html name(std::string_view input) { return Html(html_name_escape(input)); }
  /// Text the page computed itself (numbers, times, status names, ids, its
  /// own style sheet and script); never input.
  static Html own(std::string text) { return Html(std::move(text)); }
  /// A page written into sink: what is added goes to the sink at once and
  /// the page itself stays empty, so that it is never held whole.
  static Html into(OutputSink& sink) {
    Html page;
    page.sink_ = &sink;
    return page;
  }
  Html& operator+=(const Html& more) {
    if (sink_ == nullptr) {
      text_ += more.text_;
      return *this;
    }
    sink_->buffer() += more.text_;
    sink_->spill();
    return *this;
  }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  void reserve(std::size_t n) { text_.reserve(n); }

 private:
  explicit Html(std::string text) : text_(std::move(text)) {}
  std::string text_;
  OutputSink* sink_ = nullptr;
};

namespace html_detail {
template <class T>
  requires std::is_arithmetic_v<T>
T arg(const T& v) {
  return v;
}
inline std::string_view arg(const Html& h) { return h.str(); }
template <std::size_t N>
std::string_view arg(const char (&literal)[N]) {
  return std::string_view(literal, N - 1);
}
template <class T>
using arg_t = decltype(arg(std::declval<const T&>()));
}  // namespace html_detail

/// A page template filled with pieces of the page and numbers only.
template <class... A>
Html markup(fmt::format_string<html_detail::arg_t<A>...> f, const A&... args) {
  return Html::own(fmt::format(f, html_detail::arg(args)...));
}

/// "sha256-<base64>" of the text, as a Content-Security-Policy source.
Result<std::string> csp_hash_source(std::string_view text);

/// The page; fails only when the digest of the inline code cannot be computed.
Result<std::string> render_html(const Fleet& fleet);
/// The same page, handed to sink as it is written.
Result<Unit> render_html(const Fleet& fleet, OutputSink& sink);

}  // namespace corvane::report
