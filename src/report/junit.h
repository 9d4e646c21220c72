#pragma once
// JUnit XML as GitLab and Jenkins read it: one testsuite per host, one
// testcase per check.

#include <string>
#include <string_view>

#include "report/fleet.h"
#include "result.h"

namespace corvane::report {

/// Text escaped for XML 1.0 content or attribute values; characters XML
/// cannot hold are written as visible "\xNN" or "\uFFFE" escapes.
std::string xml_escape(std::string_view text);

/// The JUnit document; WARN is a failure when level is FailOn::Warn, else skipped.
Result<std::string> render_junit(const Fleet& fleet, FailOn level);

}  // namespace corvane::report
