/*
 * Provides UTF-8 helpers: decoding, validation, lossy repair, whitespace-aware trimming and
 * splitting, lowercasing, unsigned parsing, and escaping text for terminals or for visible
 * display. Most of them go through decode_one, which returns either a code point's length or, as
 * bad, the length of the maximal invalid subpart. Each caller then decides whether invalid bytes
 * are rejected, replaced, copied or escaped.
 */
#include "text.h"

#include <limits>

namespace corvane {
namespace {

// Decodes one code point at `i`; returns its length, or 0 with `bad` set to
// the length of the maximal invalid subpart.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  bad = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1 and F5 to FF never start a valid sequence, so they are reported as one bad byte.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    // E0 raises the second byte's floor so overlong three-byte forms fail; ED lowers its ceiling
    // so surrogates fail.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    // F0 rejects overlong four-byte forms and F4 rejects code points above U+10FFFF.
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is bad up to the end: "\xE2\x82" at the end gives
    // bad = 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) {
      bad = k;
      return 0;
    }
    // Only the first continuation byte has a narrowed range; the later ones use the general range.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  return need + 1;
}

// The code points Unicode lists as White_Space, including NEL, NBSP and the line and paragraph
// separators.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}


// Whitespace test on the code point starting at i (text assumed valid; an
// invalid byte is never whitespace). Sets len to the code point's length.
bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t cp;
  std::size_t bad;
  len = decode_one(s, i, cp, bad);
  // The invalid subpart is skipped as one non-white unit.
  if (len == 0) {
    len = bad;
    return false;
  }
  return is_white_space(cp);
}

// Simple lower-case mapping for the scripts that occur in distribution ids.
char32_t lower_cp(char32_t c) {
  // A simple one-to-one mapping; U+0130 is handled by to_lower_unicode, because its lowercase
  // takes two code points.
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // In Latin Extended-A, capitals are usually even and lowercase odd, but these two runs have
    // odd capitals, so 0x139 maps to 0x13A. 0x178 maps outside the block.
    bool odd_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_lower) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    return (c % 2 == 0) ? c + 1 : c;
  }
  // Greek capitals skip the unassigned 0x3A2; the Cyrillic block's first 16 capitals lie 80 below
  // their lowercase.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x212A) return 'k';
  if (c == 0x212B) return 0xE5;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

// Expects a valid code point: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The expected length comes from the lead byte's pattern, and only that many bytes are
    // validated: "ab\xC3" returns 2, because the sequence runs past the end.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size() || !is_valid_utf8(text.substr(i, len))) return i;
    i += len;
  }
  return std::nullopt;
}


// Each maximal invalid subpart becomes one U+FFFD: "a\xE2\x82b" gives "a", one replacement, then
// "b".
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(bytes, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// end is one past the last non-white code point, so "  ab  c  " trims to "ab  c"; all-white input
// gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len;
    if (!white_at(text, start, len)) break;
    start += len;
  }
  std::size_t end = start;  // one past the last non-white code point
  std::size_t i = start;
  while (i < text.size()) {
    std::size_t len;
    bool w = white_at(text, i, len);
    i += len;
    if (!w) end = i;
  }
  return text.substr(start, end - start);
}

// A trailing line feed adds no empty last line, and a carriage return just before a line feed is
// dropped: "a\r\n\nb\n" gives "a", "", "b". Empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// Any run of Unicode whitespace separates words, and leading and trailing whitespace produces no
// empty words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t len;
    bool w = white_at(text, i, len);
    if (w) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, i - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// Unlike split_lines, every separator counts: "a,,b" gives three pieces, and empty text gives one
// empty piece.
std::vector<std::string_view> split_all(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Accepts one leading '+', then decimal digits only. With max 255, "255" passes because 25 <= (255
// - 5) / 10 = 25, and "256" fails because 25 > (255 - 6) / 10 = 24.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // d > max first: max - d would wrap and let any single digit through.
    if (d > max || value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Only A to Z change; every other byte, including UTF-8 bytes, is copied.
std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Invalid subparts are copied unchanged rather than replaced, so only valid code points change.
std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_one(text, i, cp, bad);
    if (n == 0) {
      out.append(text.substr(i, bad));
      i += bad;
      continue;
    }
    if (cp == 0x130) {
      out += "i\xCC\x87";  // LATIN CAPITAL LETTER I WITH DOT ABOVE lowers to two code points
    } else {
      append_utf8(out, lower_cp(cp));
    }
    i += n;
  }
  return out;
}

std::string terminal_safe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](std::string_view prefix, unsigned value) {
    out += prefix;
    out += kHex[(value >> 4) & 15];
    out += kHex[value & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = decode_one(text, i, cp, bad);
    if (len == 0) {
      // An invalid byte; those of the C1 range are controls to 8-bit terminals.
      if (b >= 0x80 && b <= 0x9F)
        escape("\\x", b);
      else
        out += text[i];
      ++i;
      continue;
    }
    // A carriage return is left as it is only when a line feed follows it, so "\r\n" stays and a
    // lone "\r" becomes \x0d.
    bool lone_cr = cp == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n');
    if ((cp < 0x20 && cp != '\n' && cp != '\t' && cp != '\r') || lone_cr || cp == 0x7F)
      escape("\\x", static_cast<unsigned>(cp));
    else if (cp >= 0x80 && cp <= 0x9F)
      escape("\\u00", static_cast<unsigned>(cp));
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// The backslash is doubled so every escape can be read back unambiguously. Each byte of an invalid
// subpart becomes its own \xNN, and the how flags choose the hex case and which controls, line
// ends and separators get escaped.
std::string escape_visible(std::string_view text, VisibleEscapes how) {
  const char* hex = how.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](char kind, unsigned value, int digits) {
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = decode_one(text, i, cp, bad);
    if (len == 0) {
      for (std::size_t k = 0; k < bad; ++k) escape('x', static_cast<unsigned char>(text[i + k]), 2);
      i += bad;
      continue;
    }
    // Without line_ends, line feed and tab stay. A carriage return is escaped only when controls
    // is set and no line feed follows. Other controls below 0x20 are always escaped.
    bool before_lf = i + 1 < text.size() && text[i + 1] == '\n';
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 && (how.line_ends || (cp != '\n' && cp != '\t' && (cp != '\r' || (how.controls && !before_lf))))) {
      escape('x', static_cast<unsigned>(cp), 2);
    } else if (cp == 0x7F && how.controls) {
      escape('x', 0x7F, 2);
    } else if (cp == 0xFFFE || cp == 0xFFFF ||
               (how.controls && ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
                                 (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029))) {
      escape('u', static_cast<unsigned>(cp), 4);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Uses the fixed kNameEscapes options.
std::string visible_name(std::string_view text) { return escape_visible(text, kNameEscapes); }

}  // namespace corvane
