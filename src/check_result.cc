/*
 * Names and colours check statuses for terminal output, and decides from three environment
 * variables and the platform's terminal test whether colour is used at all.
 */
#include "check_result.h"

#include <fmt/format.h>

#include "platform.h"

namespace corvane {

std::string_view status_text(Status s) {
  switch (s) {
    case Status::PASS:
      return "PASS";
    case Status::FAIL:
      return "FAIL";
    case Status::WARN:
      return "WARN";
  }
  return "WARN";
}

std::string_view status_colour(Status s) {
  switch (s) {
    case Status::PASS:
      return "\x1b[32m";
    case Status::FAIL:
      return "\x1b[31m";
    case Status::WARN:
      return "\x1b[33m";
  }
  return "";
}

std::string paint(std::string_view text, std::string_view start, bool colour) {
  if (!colour) return std::string(text);
  return fmt::format("{}{}\x1b[0m", start, text);
}

bool colour_enabled() {
  Platform& p = platform();
  EnvValue force = p.env("CLICOLOR_FORCE");
  // A set CLICOLOR_FORCE other than "0" returns here before NO_COLOR is read, so it beats both
  // other variables and a pipe; a value of "0" falls through to the later rules.
  if (force.state != EnvValue::State::Unset && force.value != "0") return true;
  if (p.env("NO_COLOR").state != EnvValue::State::Unset) return false;
  EnvValue clicolor = p.env("CLICOLOR");
  bool clicolor_off = clicolor.state != EnvValue::State::Unset && clicolor.value == "0";
  return p.stdout_is_terminal() && !clicolor_off;
}

}  // namespace corvane
