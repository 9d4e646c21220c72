#pragma once
// JUnit XML as GitLab and Jenkins read it: one testsuite per host, one
// testcase per check.

#include <string>
#include <string_view>

#include "report/model/fleet.h"
#include "output_sink.h"
#include "report/output/xml_writer.h"
#include "result.h"

namespace corvane::report {

/// The JUnit document; WARN is a failure when level is FailOn::Warn, else skipped.
Result<std::string> render_junit(const Fleet& fleet, FailOn level);
/// The same document, handed to sink as it is written.
Result<Unit> render_junit(const Fleet& fleet, FailOn level, OutputSink& sink);

}  // namespace corvane::report
