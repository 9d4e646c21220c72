#pragma once
// What a check produces, shared by the audit and the report: the status,
// the result, and how a status is named and coloured on a terminal.

#include <optional>
#include <string>
#include <string_view>

#include "utc_time.h"

namespace corvane {

/// Outcome level of a check.
enum class Status { PASS, FAIL, WARN };

/// "PASS", "FAIL" or "WARN".
std::string_view status_text(Status s);

/// One check's outcome.
struct CheckResult {
  std::string check_id;
  Status status = Status::WARN;
  std::string output;
  std::string suggestion;
  UtcTime timestamp;
  std::optional<std::string> origin_host;
};

/// The start sequence of a status's colour: green, red or yellow.
std::string_view status_colour(Status s);

/// The text between a colour's start sequence and the reset, or plain without colour.
std::string paint(std::string_view text, std::string_view start, bool colour);

/// Whether output is coloured, from CLICOLOR_FORCE, NO_COLOR, CLICOLOR and the terminal test.
bool colour_enabled();

}  // namespace corvane
