#include "remote/remote_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Args = std::vector<std::string>;

TEST(RemoteCommand, RemoteCommandQuotesWhatTheShellWouldChange) {
  struct Case {
    Args args;
    std::string command;
    const char* what;
  };
  std::vector<Case> cases = {
      {{}, "/d/bin", "no arguments"},
      // Letters, digits and -_./=:,+% stay bare.
      {{"--check", "swap-off", "-o", "/tmp/a_b.tsv", "--x=1:2,3+4%"}, "/d/bin --check swap-off -o /tmp/a_b.tsv --x=1:2,3+4%",
       "safe words"},
      {{""}, "/d/bin ''", "empty argument"},
      {{"two words"}, "/d/bin 'two words'", "space"},
      // A quote closes, is escaped, and reopens.
      {{"it's"}, "/d/bin 'it'\\''s'", "single quote"},
      {{"'"}, "/d/bin ''\\'''", "only a quote"},
      {{"$(rm -rf /)", "a;b", "`id`", "x&y", "*", "~", "a\nb", "\"q\""},
       "/d/bin '$(rm -rf /)' 'a;b' '`id`' 'x&y' '*' '~' 'a\nb' '\"q\"'", "shell syntax"},
      // Non-ASCII is quoted too.
      {{"caf\xc3\xa9"}, "/d/bin 'caf\xc3\xa9'", "utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_command("/d/bin", c.args), c.command) << c.what;
}

TEST(RemoteCommand, CollectedOutputsDropTheHeaderOfLaterHostsOnly) {
  struct Case {
    std::vector<std::string> outputs;  // per host, in order
    std::vector<std::string> collected;
    const char* what;
  };
  std::vector<Case> cases = {
      // The first host is taken whole, header and empty text included.
      {{"h\ta\nr\t1\n"}, {"h\ta\nr\t1\n"}, "first whole"},
      {{""}, {""}, "first empty"},
      // A later host with a header and a data line: the lines after the first, LF-joined, no final LF.
      {{"h\ta\nr\t1\n", "h\ta\nr\t2\nr\t3\n"}, {"h\ta\nr\t1\n", "r\t2\nr\t3"}, "header dropped"},
      {{"x", "h\ta\r\nr\t2\r\n"}, {"x", "r\t2"}, "crlf line ends"},
      {{"x", ""}, {"x"}, "later empty adds nothing"},
      // Not a header: fewer than two lines, or a tab missing in either.
      {{"x", "h\ta\n"}, {"x", "h\ta\n"}, "one line"},
      {{"x", "h\ta\nplain\n"}, {"x", "h\ta\nplain\n"}, "no tab in second"},
      {{"x", "plain\nr\t1\n"}, {"x", "plain\nr\t1\n"}, "no tab in first"},
      // Only the first line goes, even when the second looks like a header too.
      {{"x", "h\ta\nh\ta\nr\t1"}, {"x", "h\ta\nr\t1"}, "one line dropped"},
      {{"x", "\n"}, {"x", "\n"}, "one empty line"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> collected;
    for (std::size_t i = 0; i < c.outputs.size(); ++i) collect_output(collected, i == 0, c.outputs[i]);
    EXPECT_EQ(collected, c.collected) << c.what;
  }
}

TEST(RemoteCommand, PrivateDirectoryMustHaveMktempsShape) {
  struct Case {
    std::string path;
    bool ok;
  };
  std::vector<Case> cases = {
      {"/tmp/corvane-audit.AbCdE12345", true},
      {"/tmp/corvane-audit.XXXXXXXXXX", true},
      {"/tmp/corvane-audit.AbCdE1234", false},    // too short
      {"/tmp/corvane-audit.AbCdE123456", false},  // too long
      {"/tmp/corvane-audit.AbCdE 2345", false},   // a space
      {"/tmp/corvane-audit.../etc/ab", false},
      {"/var/corvane-audit.AbCdE12345", false},
      {"", false},
      {"mktemp: failed to create directory", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_private_dir(c.path), c.ok) << c.path;
  EXPECT_EQ(remove_dir_command("/tmp/corvane-audit.AbCdE12345"), "rm -rf /tmp/corvane-audit.AbCdE12345");
}

}  // namespace
}  // namespace corvane
