#pragma once
// Text helpers shared by every check: UTF-8 handling, Unicode whitespace,
// line and word splitting, and the strict unsigned number parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

/// The offset of the first byte that is not part of well-formed UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

/// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// Removes leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);

/// Splits at line feeds; a CR before LF belongs to the line end and a final
/// LF adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

/// Splits into maximal runs of non-whitespace (Unicode White_Space).
std::vector<std::string_view> split_words(std::string_view text);

/// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string_view> split_all(std::string_view text, char sep);

/// Parses an optional "+" followed by decimal digits only, at most max.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

/// The text with the control characters a terminal would act on in a
/// visible form: C0 controls other than line feed and tab, a carriage
/// return not followed by a line feed, and DEL as \xNN; C1 controls as
/// \u00NN, and bytes 0x80-0x9F outside any UTF-8 sequence as \xNN.
std::string terminal_safe(std::string_view text);

/// What `escape_visible` shows escaped beyond what it always does.
struct VisibleEscapes {
  bool upper_hex = false;  ///< \x1B rather than \x1b
  /// Also DEL, C1 controls, a carriage return not followed by a line feed,
  /// the bidirectional controls U+202A-U+202E and U+2066-U+2069, and
  /// U+2028/U+2029: what a terminal or a page acts on or reorders by.
  bool controls = true;
  /// Also tab, line feed and every carriage return, so that the text stays
  /// on one line.
  bool line_ends = false;
};

/// How a name from an input (a host name, an audit version) shows in every
/// view and file: upper-case hex, controls shown, on one line.
inline constexpr VisibleEscapes kNameEscapes{true, true, true};

/// A name in the one visible form every output shows it in:
/// `escape_visible` with `kNameEscapes`.
std::string visible_name(std::string_view text);

/// Text from an input in one visible, unambiguous form that is valid UTF-8
/// whatever the bytes: the backslash as \\, invalid bytes as \xNN, C0
/// controls other than tab, line feed and carriage return as \xNN, the
/// noncharacters U+FFFE/U+FFFF as \uFFFE, and what `how` adds (C1 and the
/// other code points as \uNNNN). Distinct texts stay distinct. The audit's
/// own output uses `terminal_safe` instead.
std::string escape_visible(std::string_view text, VisibleEscapes how = {});

/// Lower-cases ASCII letters only.
std::string to_lower_ascii(std::string_view text);

/// Lower-cases text by Unicode simple case mapping where known.
std::string to_lower_unicode(std::string_view text);

/// True when text begins with prefix.
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

/// Joins pieces with a separator.
template <class Range>
std::string join(const Range& pieces, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out += sep;
    out += p;
    first = false;
  }
  return out;
}

}  // namespace corvane
