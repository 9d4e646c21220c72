/*
 * Table tests for naming and painting each status, and for the colour decision, each run against a
 * fake platform so the real environment and terminal play no part.
 */
#include "check_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace corvane {
namespace {

TEST(StatusText, NamesAndColoursEachStatus) {
  struct Case {
    Status status;
    std::string_view text, colour;
  };
  const std::vector<Case> cases = {
      {Status::PASS, "PASS", "\x1b[32m"}, {Status::FAIL, "FAIL", "\x1b[31m"}, {Status::WARN, "WARN", "\x1b[33m"}};
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.status), c.text);
    EXPECT_EQ(status_colour(c.status), c.colour) << c.text;
    // Painting wraps the text in the status start sequence and the reset, so PASS becomes the
    // green start, then "PASS", then the reset sequence.
    EXPECT_EQ(paint(c.text, status_colour(c.status), true), std::string(c.colour) + std::string(c.text) + "\x1b[0m");
    EXPECT_EQ(paint(c.text, status_colour(c.status), false), c.text) << "no sequence without colour";
  }
}

// The rows follow the precedence inside colour_enabled: a forcing value first, then NO_COLOR, then
// CLICOLOR "0", and only then the terminal test.
TEST(ColourChoice, DecidedByEnvironmentThenTerminal) {
  struct Case {
    const char* name;
    std::optional<std::string> force, no_color, clicolor;
    bool terminal;
    bool expected;
  };
  // A nullopt entry leaves the variable unset in the fake, which is not the same as setting it to
  // an empty string; the empty rows show that difference.
  const auto unset = std::nullopt;
  const std::vector<Case> cases = {
      // Nothing set: follow the terminal.
      {"terminal", unset, unset, unset, true, true},
      {"pipe", unset, unset, unset, false, false},
      // CLICOLOR_FORCE other than "0" wins over everything.
      {"force 1 on a pipe", "1", unset, unset, false, true},
      {"force empty on a pipe", "", unset, unset, false, true},
      {"force beats NO_COLOR", "1", "1", unset, false, true},
      {"force beats CLICOLOR=0", "yes", unset, "0", false, true},
      // CLICOLOR_FORCE=0 does not force; the later rules decide.
      {"force 0 on a terminal", "0", unset, unset, true, true},
      {"force 0 on a pipe", "0", unset, unset, false, false},
      {"force 0 with NO_COLOR", "0", "1", unset, true, false},
      // NO_COLOR set to anything, even empty, turns colour off.
      {"NO_COLOR on a terminal", unset, "1", unset, true, false},
      {"NO_COLOR empty on a terminal", unset, "", unset, true, false},
      // CLICOLOR only switches off with "0", and never turns a pipe on.
      {"CLICOLOR=0 on a terminal", unset, unset, "0", true, false},
      {"CLICOLOR=1 on a terminal", unset, unset, "1", true, true},
      {"CLICOLOR=1 on a pipe", unset, unset, "1", false, false},
      {"CLICOLOR empty on a terminal", unset, unset, "", true, true},
  };
  for (const auto& c : cases) {
    // A fresh fake and scope for each row keep one row's variables and terminal flag from leaking
    // into the next.
    FakePlatform fake;
    ScopedPlatform scope(fake);
    if (c.force) fake.set_env("CLICOLOR_FORCE", *c.force);
    if (c.no_color) fake.set_env("NO_COLOR", *c.no_color);
    if (c.clicolor) fake.set_env("CLICOLOR", *c.clicolor);
    fake.terminal = c.terminal;
    EXPECT_EQ(colour_enabled(), c.expected) << c.name;
  }
}

TEST(ColourChoice, NonUnicodeForceValueCountsAsSet) {
  FakePlatform fake;
  ScopedPlatform scope(fake);
  // The final flag marks the value as not Unicode; colour still turns on, because forcing is
  // skipped only when the variable is unset or equals "0".
  fake.set_env("CLICOLOR_FORCE", "\xFF", /*not_unicode=*/true);
  EXPECT_TRUE(colour_enabled());
}

}  // namespace
}  // namespace corvane
