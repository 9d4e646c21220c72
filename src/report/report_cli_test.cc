/*
 * Tests parse_report_cli by passing word lists and checking the ReportParse kind, the ReportCli
 * fields it fills and, for errors, the whole standard-error text with its trailing hint. Help and
 * version outcomes are compared with report_help_text() and the version line, so the expected help
 * text never has to be repeated here. The cases cover long and short forms, "=" values, repeated
 * options, clusters of short letters, and the rule that at most one output option may name
 * standard output.
 */
#include "report/report_cli.h"

#include <gtest/gtest.h>

namespace corvane::report {
namespace {

TEST(ReportCli, Options) {
  // One call mixes the separate and "=" forms. "--" ends option parsing, so "-odd" after it
  // becomes a path, and "--history=-dash" shows that a value may begin with a dash.
  auto p = parse_report_cli({"-f", "json", "runs/", "--diff", "old1", "--diff=old2", "--host", "n1", "--waivers",
                             "w.yaml", "--fail-on", "warn", "--junit", "j.xml", "--prometheus=m.prom", "--html", "f.html", "--keep-going",
                             "--history", "results/", "--history=-dash", "--", "-odd"});
  ASSERT_EQ(p.kind, ReportParse::Kind::Run) << p.text;
  const ReportCli& c = p.cli;
  EXPECT_TRUE(c.json);
  // Paths keep their command-line order with the options between them removed: "runs/" first, then
  // "-odd" from after "--".
  EXPECT_EQ(c.paths, (std::vector<std::string>{"runs/", "-odd"}));
  EXPECT_EQ(c.diff, (std::vector<std::string>{"old1", "old2"}));
  EXPECT_EQ(c.history, (std::vector<std::string>{"results/", "-dash"})) << "repeatable, a value may start with -";
  EXPECT_EQ(c.host, "n1");
  EXPECT_EQ(c.waivers, "w.yaml");
  EXPECT_EQ(c.fail_on, FailOn::Warn);
  EXPECT_EQ(c.junit, "j.xml");
  EXPECT_EQ(c.prometheus, "m.prom");
  EXPECT_EQ(c.html, "f.html");
  EXPECT_TRUE(c.keep_going);
  // A lone "-" is kept as a path, not read as an option. ReportCli's comment gives an empty path
  // list as standard input, so these are two distinct forms.
  auto stdin_only = parse_report_cli({"-"});
  EXPECT_EQ(stdin_only.cli.paths, std::vector<std::string>{"-"});
  // No arguments at all still gives a Run, with fail_on left at its Never default.
  EXPECT_EQ(parse_report_cli({}).cli.fail_on, FailOn::Never);
  // One output on "-" is allowed; UsageErrors shows that only two or more on standard output are
  // refused.
  auto one_to_stdout = parse_report_cli({"--html", "-", "--junit", "j.xml"});
  EXPECT_EQ(one_to_stdout.kind, ReportParse::Kind::Run) << one_to_stdout.text;
  EXPECT_EQ(one_to_stdout.cli.html, "-");
}

TEST(ReportCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--fail-on", "error"}, "invalid value 'error' for '--fail-on <LEVEL>' [possible values: never, fail, warn]"},
      {{"-f", "xml"}, "invalid value 'xml' for '--format <FORMAT>' [possible values: table, json]"},
      {{"--junit"}, "a value is required for '--junit <FILE>' but none was supplied"},
      {{"--junit", "a", "--junit", "b"}, "the argument '--junit' cannot be used multiple times"},
      {{"--pdf", "x.pdf"}, "unexpected argument '--pdf' found"},
      {{"--keep-going=yes"}, "unexpected argument '--keep-going=yes' found"},
      {{"-x"}, "unexpected argument '-x' found"},
      {{"--junit", "-", "--html=-"}, "only one of '--junit', '--prometheus' and '--html' can be '-' (standard output)"},
      {{"--prometheus", "-", "--junit", "j.xml", "--html", "-"},
       "only one of '--junit', '--prometheus' and '--html' can be '-' (standard output)"},
  };
  // Every error text is the message wrapped as "error: ...\n\nFor more information, try
  // '--help'.\n", and the exit status is 2. "--keep-going" takes no value, so "=yes" makes the
  // whole word unknown. The last two cases show the standard-output rule counts "-" across all
  // three output options in any order, and "--html=-" counts the same as a separate "-".
  for (const auto& c : cases) {
    auto p = parse_report_cli(c.args);
    EXPECT_EQ(p.kind, ReportParse::Kind::Error);
    EXPECT_EQ(p.exit_status(), 2);
    EXPECT_EQ(p.text, "error: " + c.message + "\n\nFor more information, try '--help'.\n");
  }
}

TEST(ReportCli, ShortOptionClusters) {
  using Kind = ReportParse::Kind;
  // message stays empty for the Help and Version cases, whose expected text is computed in the
  // loop instead.
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::string message;  // for an error
  } cases[] = {
      // help and version end parsing at their letter, whatever follows
      {{"-Vf"}, Kind::Version, ""},
      {{"-Vx"}, Kind::Version, ""},
      {{"-hV"}, Kind::Help, ""},
      {{"-hf", "xml"}, Kind::Help, ""},
      // a letter the report does not know is named alone
      {{"-xV"}, Kind::Error, "unexpected argument '-x' found"},
      {{"-\xc3\xa9"}, Kind::Error, "unexpected argument '-\xc3\xa9' found"},
      // a value option takes the rest of its cluster
      {{"-fxml"}, Kind::Error, "invalid value 'xml' for '--format <FORMAT>' [possible values: table, json]"},
      {{"-fV"}, Kind::Error, "invalid value 'V' for '--format <FORMAT>' [possible values: table, json]"},
      {{"-f", "-V"}, Kind::Error, "invalid value '-V' for '--format <FORMAT>' [possible values: table, json]"},
      {{"-fjson", "-f=json"}, Kind::Error, "the argument '--format' cannot be used multiple times"},
      // an unknown long option is named without its value; a repeat is refused before its value is looked for
      {{"--pdf=x.pdf"}, Kind::Error, "unexpected argument '--pdf' found"},
      {{"--junit", "a", "--junit"}, Kind::Error, "the argument '--junit' cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto p = parse_report_cli(c.args);
    EXPECT_EQ(p.kind, c.kind) << p.text;
    // The expected text is chosen by kind. For example, {"-hf", "xml"} is Help, so p.text must
    // equal the whole help text even though "xml" would be an invalid format.
    std::string text = c.kind == Kind::Version ? "corvane-report 2.2.0\n"
                       : c.kind == Kind::Help  ? report_help_text()
                                               : "error: " + c.message + "\n\nFor more information, try '--help'.\n";
    EXPECT_EQ(p.text, text);
  }
  // Three spellings of the same value must parse alike. "-fjson" takes the rest of its cluster as
  // the value, and the "=" of "-f=json" is dropped before the value is checked.
  for (const auto& args : {std::vector<std::string>{"-fjson"}, {"-f=json"}, {"-f", "json"}}) {
    auto p = parse_report_cli(args);
    ASSERT_EQ(p.kind, ReportParse::Kind::Run) << p.text;
    EXPECT_TRUE(p.cli.json);
    // The format's value is consumed by -f and never left over as a path.
    EXPECT_TRUE(p.cli.paths.empty());
  }
  // A value is the next word, whatever it looks like.
  auto dash = parse_report_cli({"--diff", "-old", "--junit", "--html"});
  // "--junit" takes "--html" as its file name, so "--html" is never read as an option here.
  ASSERT_EQ(dash.kind, ReportParse::Kind::Run) << dash.text;
  EXPECT_EQ(dash.cli.diff, std::vector<std::string>{"-old"});
  EXPECT_EQ(dash.cli.junit, "--html");
}

TEST(ReportCli, HelpAndVersion) {
  // "--help" wins over the path that comes before it, and the exit status is 0.
  auto help = parse_report_cli({"runs", "--help"});
  EXPECT_EQ(help.kind, ReportParse::Kind::Help);
  EXPECT_EQ(help.exit_status(), 0);
  EXPECT_TRUE(help.text.find("Usage: corvane-report [OPTIONS] [PATH...]\n") != std::string::npos);
  // help2man reads option lines starting with "-" after two spaces.
  EXPECT_TRUE(help.text.find("\n  -f, --format <FORMAT>  ") != std::string::npos);
  // A long option with no short form is indented six spaces, so its "--" lines up with the long
  // name after "  -f, ", which is also six characters.
  EXPECT_TRUE(help.text.find("\n      --fail-on <LEVEL>  ") != std::string::npos);
  // The help lists the exit statuses; 3 is the status run_report returns when standard output
  // cannot be written.
  EXPECT_TRUE(help.text.find("\n  3  the report could not be written to standard output\n") != std::string::npos);
  auto version = parse_report_cli({"-V"});
  EXPECT_EQ(version.kind, ReportParse::Kind::Version);
  EXPECT_EQ(version.text, "corvane-report 2.2.0\n");
}

}  // namespace
}  // namespace corvane::report
