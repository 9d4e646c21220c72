#pragma once
// The fleet as one self-contained HTML page: inline style sheet and a small
// inline script (sorting and filtering only), a Content-Security-Policy that
// admits nothing but those two by their SHA-256 hashes, and every text that
// came from the audited hosts escaped.

#include <string>
#include <string_view>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// The one writer of input text into the page, for element content and quoted
/// attribute values alike: `escape_visible` (upper-case hex, controls and
/// bidirectional controls shown), then the markup characters as references.
std::string html_escape(std::string_view text);

/// "sha256-<base64>" of the text, as a Content-Security-Policy source.
Result<std::string> csp_hash_source(std::string_view text);

/// The page; fails only when the digest of the inline code cannot be computed.
Result<std::string> render_html(const Fleet& fleet);

}  // namespace corvane::report
