#pragma once
// JUnit XML as GitLab and Jenkins read it: one testsuite per host, one
// testcase per check.

#include <string>
#include <string_view>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// The one writer of input text into the JUnit file, for content and
/// attribute values alike: characters XML 1.0 cannot hold and bytes that are
/// not UTF-8 as visible "\xNN" or "\uFFFE" escapes, the backslash doubled.
std::string xml_escape(std::string_view text);

/// The JUnit document; WARN is a failure when level is FailOn::Warn, else skipped.
Result<std::string> render_junit(const Fleet& fleet, FailOn level);

}  // namespace corvane::report
