#pragma once
// The escaping the page and the JUnit file share: input text made visible
// (`escape_visible`), then the markup characters as character references.

#include <string>
#include <string_view>

#include "text.h"

namespace corvane::report {

/// How one markup language wants input text.
struct MarkupEscapes {
  VisibleEscapes visible;
  std::string_view apostrophe;  ///< the reference written for '
  bool line_ends = false;       ///< tab, LF and CR as references too (kept in attribute values)
};

/// text with `&`, `<`, `>`, `"` and `'` (and line ends when asked) as references.
std::string markup_escape(std::string_view text, const MarkupEscapes& how);

}  // namespace corvane::report
