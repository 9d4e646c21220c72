/*
 * Escapes text for markup in two passes. escape_visible first rewrites the bytes that the
 * VisibleEscapes rules show. Then each markup character becomes a reference, and tab, LF and CR
 * become references too when line_ends is set. The escapes written by the first pass therefore
 * hold no markup character.
 */
#include "report/output/markup_escape.h"

namespace corvane::report {

std::string markup_escape(std::string_view text, const MarkupEscapes& how) {
  std::string visible = escape_visible(text, how.visible);
  std::string out;
  out.reserve(visible.size());
  for (char ch : visible) {
    switch (ch) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += how.apostrophe; continue;
      default: break;
    }
    if (how.line_ends && ch == '\t')
      out += "&#9;";
    else if (how.line_ends && ch == '\n')
      out += "&#10;";
    else if (how.line_ends && ch == '\r')
      out += "&#13;";
    else
      out += ch;
  }
  return out;
}

}  // namespace corvane::report
