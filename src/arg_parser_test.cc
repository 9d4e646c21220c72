/*
 * Tests parse_args, args_without and arg_options_help against one small table that has an option
 * of each kind. Each parse goes through run, which records every occurrence the grammar hands to
 * the accept callback as "name" or "name=value". run also refuses the value "bad" the way a
 * command's own check would. Tests then compare the recorded sequence, the parse kind and the
 * whole standard-error text with case tables. Single grammar settings are changed per test: a
 * repeatable positional or option, values that may start with '-', and repeats named by their long
 * form only.
 */
#include "arg_parser.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Args = std::vector<std::string>;

// The possible values of --choice, listed in this order in "[possible values: x, y]" when a value
// is missing or refused.
const std::vector<std::string> kChoices = {"x", "y"};

// Indices into the options test_grammar builds, so the order here must match its vector.
// stopped_by and the drop predicate of args_without name options by index.
enum Opt : std::size_t { All, Brief, Output, Host, Diff, Choice, Help };

// A small table with one option of each kind.
ArgGrammar test_grammar() {
  ArgGrammar g;
  // Fields in brace order are short, long, value name, takes, repeatable, stops and possible. host
  // and diff may repeat, help stops parsing, and choice accepts only kChoices.
  g.options = {
      {'a', "all", "", ArgTakes::Nothing},
      {'b', "brief", "", ArgTakes::Nothing},
      {'o', "output", "FILE", ArgTakes::Value},
      {'H', "host", "HOST", ArgTakes::Values, true},
      {'d', "diff", "OLD", ArgTakes::Value, true},
      {'c', "choice", "WHICH", ArgTakes::Value, false, false, &kChoices},
      {'h', "help", "", ArgTakes::Nothing, false, true},
  };
  // The positional is PATH and not repeatable, so a second positional word is refused. Tests that
  // accept several set repeatable themselves.
  g.positional = {0, "", "PATH", ArgTakes::Value};
  return g;
}

// What a parse handed over, one "name" or "name=value" per occurrence, or
// "stopped:name", or the error text.
struct Record {
  std::vector<std::string> seen;
  ArgParse parsed;
};

// The lambda captures r and g by reference, and both outlive the parse_args call.
Record run(const ArgGrammar& g, const Args& args) {
  Record r;
  r.parsed = parse_args(g, args, [&](std::size_t option, std::optional<std::string_view> value) {
    // A positional has no table entry, so it is recorded as PATH; an option is recorded by its
    // long name.
    std::string name = option == ArgUse::kPositional ? "PATH" : std::string(g.options[option].long_name);
    // The occurrence is recorded before the check below, so a refused value still shows in seen.
    r.seen.push_back(value ? name + "=" + std::string(*value) : name);
    // The command's own check: it refuses the value "bad".
    std::optional<ArgRefusal> refusal;
    // A refusal ends parsing with this message even when an unknown option follows: "-o bad
    // --nope" reports "no bad values", not "--nope".
    if (value && *value == "bad") refusal = ArgRefusal{"no bad values"};
    return refusal;
  });
  return r;
}

// The text of a refusal with no possible values: the message, a blank line, then the hint.
std::string error(const std::string& message) {
  return "error: " + message + "\n\nFor more information, try '--help'.\n";
}

TEST(ArgParser, AcceptedForms) {
  struct Case {
    Args args;
    std::vector<std::string> seen;
    const char* what;
  };
  std::vector<Case> cases = {
      {{}, {}, "nothing"},
      {{"--all"}, {"all"}, "long flag"},
      {{"--output", "f"}, {"output=f"}, "long, value apart"},
      {{"--output=f"}, {"output=f"}, "long, value after ="},
      {{"--output="}, {"output="}, "long, empty value after ="},
      {{"--output=a=b"}, {"output=a=b"}, "only the first = splits"},
      {{"-a"}, {"all"}, "short flag"},
      {{"-o", "f"}, {"output=f"}, "short, value apart"},
      {{"-of"}, {"output=f"}, "short, value attached"},
      {{"-o=f"}, {"output=f"}, "short, value after ="},
      {{"-o", "-"}, {"output=-"}, "a lone dash is a value"},
      {{"-ab"}, {"all", "brief"}, "cluster of flags"},
      {{"-abof"}, {"all", "brief", "output=f"}, "cluster ending in a value option with its value"},
      {{"-aob"}, {"all", "output=b"}, "a value option takes the rest of the cluster"},
      {{"-ao", "f", "p"}, {"all", "output=f", "PATH=p"}, "cluster ending in a value option, value apart"},
      {{"p"}, {"PATH=p"}, "positional"},
      {{"-"}, {"PATH=-"}, "a lone dash is a positional"},
      {{"--", "-a", "--"}, {"PATH=-a", "PATH=--"}, "after --, every word is a positional (the second -- too)"},
      {{"-d", "1", "--diff=2", "-d3"}, {"diff=1", "diff=2", "diff=3"}, "a repeatable option, every form"},
      {{"-H", "a", "b", "-a", "-H", "c"}, {"host=a", "host=b", "all", "host=c"}, "several values up to an option"},
      {{"-H", "a", "-", "b"}, {"host=a", "PATH=-", "PATH=b"}, "several values end at a lone dash"},
      {{"--host=a", "b"}, {"host=a", "host=b"}, "several values after an attached one"},
      {{"-c", "y"}, {"choice=y"}, "one of the possible values"},
  };
  // Cases such as "--" "-a" "--" give two positionals, so this test makes the positional
  // repeatable.
  ArgGrammar g = test_grammar();
  g.positional.repeatable = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = run(g, c.args);
    // ASSERT returns from the whole test, so the first case that fails to parse hides the ones
    // after it. Its error text is printed with the failure.
    ASSERT_EQ(r.parsed.kind, ArgParse::Kind::Done) << r.parsed.error;
    EXPECT_EQ(r.seen, c.seen);
  }
}

TEST(ArgParser, RefusedForms) {
  // The possible-values line is indented by two spaces and sits right after the message. The blank
  // line then moves in front of the hint, which gives "error: M\n  [possible values: x, y]\n\nFor
  // more...".
  const std::string choices = "  [possible values: x, y]\n";
  const std::string hint = "\nFor more information, try '--help'.\n";
  struct Case {
    Args args;
    std::string text;
  };
  // These cases show the refusal order. An unknown letter in a cluster is named alone ("-ax" gives
  // '-x'). A flag given "=value" is unexpected as a whole word. A repeat is refused before its
  // value is looked for. Invalid UTF-8 anywhere is reported even ahead of a stopping -h.
  std::vector<Case> cases = {
      // unknown options: a long one by its name, a short one by its whole character
      {{"--nope"}, error("unexpected argument '--nope' found")},
      {{"--nope=1"}, error("unexpected argument '--nope' found")},
      {{"--=1"}, error("unexpected argument '--' found")},
      {{"-x"}, error("unexpected argument '-x' found")},
      {{"-ax"}, error("unexpected argument '-x' found")},
      {{"-a\xc3\xa9"}, error("unexpected argument '-\xc3\xa9' found")},
      {{"--all=yes"}, error("unexpected argument '--all=yes' found")},
      {{"p", "q"}, error("unexpected argument 'q' found")},
      // repeats refused, named with their value
      {{"-a", "--all"}, error("the argument '--all' cannot be used multiple times")},
      {{"-aa"}, error("the argument '--all' cannot be used multiple times")},
      {{"-o", "f", "--output=g"}, error("the argument '--output <FILE>' cannot be used multiple times")},
      // a repeat is refused before its value is looked for
      {{"-o", "f", "-o"}, error("the argument '--output <FILE>' cannot be used multiple times")},
      // missing values
      {{"--output"}, error("a value is required for '--output <FILE>' but none was supplied")},
      {{"-ao"}, error("a value is required for '--output <FILE>' but none was supplied")},
      {{"-o", "-a"}, error("a value is required for '--output <FILE>' but none was supplied")},
      {{"-o", "--"}, error("a value is required for '--output <FILE>' but none was supplied")},
      {{"-H"}, error("a value is required for '--host <HOST>...' but none was supplied")},
      {{"-c"}, "error: a value is required for '--choice <WHICH>' but none was supplied\n" + choices + hint},
      // values outside the possible ones, and the command's own refusal
      {{"--choice=z"}, "error: invalid value 'z' for '--choice <WHICH>'\n" + choices + hint},
      {{"-o", "bad", "--nope"}, error("no bad values")},
      {{"-H", "a", "bad", "-x"}, error("no bad values")},
      {{"bad"}, error("no bad values")},
      // every argument must be UTF-8, wherever it stands
      {{"-h", "-o", "r\xff"}, error("invalid UTF-8 was detected in one or more arguments")},
      {{"--", "\xc3"}, error("invalid UTF-8 was detected in one or more arguments")},
      {{"--nope", "-h"}, error("unexpected argument '--nope' found")},
      {{"--help=me"}, error("unexpected argument '--help=me' found")},
  };
  // The default table is used here, with a positional that is not repeatable, so "p" "q" is
  // refused at q.
  ArgGrammar g = test_grammar();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Record r = run(g, c.args);
    // EXPECT rather than ASSERT, so every case is reported in one run.
    EXPECT_EQ(r.parsed.kind, ArgParse::Kind::Error);
    EXPECT_EQ(r.parsed.error, c.text);
  }
}

// A stopping option ends with Kind::Stopped even when an unknown option follows it ("-hx", "--help
// --nope"). Flags met before it ("-ah") still reach accept.
TEST(ArgParser, StoppingOptionEndsParsing) {
  ArgGrammar g = test_grammar();
  for (const Args& args : std::vector<Args>{{"-h"}, {"--help", "--nope"}, {"-ah"}, {"-hx"}, {"-a", "-h", "-a"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Record r = run(g, args);
    EXPECT_EQ(r.parsed.kind, ArgParse::Kind::Stopped) << r.parsed.error;
    EXPECT_EQ(r.parsed.stopped_by, Help);
    // A stopping option is never handed to accept, so no "help" appears in the record.
    for (const auto& s : r.seen) EXPECT_NE(s, "help") << "a stopping option is not stored";
  }
}

// values_may_start_with_dash lets "-o -a" and "--diff --" take the next word as the value.
// repeat_names_long_form_only shortens the repeat error to '--output'.
TEST(ArgParser, DialectSettings) {
  ArgGrammar g = test_grammar();
  g.values_may_start_with_dash = true;
  g.repeat_names_long_form_only = true;
  Record dash = run(g, {"-o", "-a", "--diff", "--", "-d", "--nope"});
  ASSERT_EQ(dash.parsed.kind, ArgParse::Kind::Done) << dash.parsed.error;
  EXPECT_EQ(dash.seen, (std::vector<std::string>{"output=-a", "diff=--", "diff=--nope"}));
  EXPECT_EQ(run(g, {"-o", "a", "-o", "b"}).parsed.error,
            error("the argument '--output' cannot be used multiple times"));
  // Several values still end at a word starting with '-'.
  EXPECT_EQ(run(g, {"-H", "a", "-b"}).seen, (std::vector<std::string>{"host=a", "brief"}));
  // An empty value_name means the grammar takes no positional, so "p" becomes an unexpected
  // argument.
  g.positional.value_name = "";
  EXPECT_EQ(run(g, {"p"}).parsed.error, error("unexpected argument 'p' found"));
}

// Each case is parsed first, and args_without then removes what the Host and Output uses took.
TEST(ArgParser, ArgumentsWithoutSomeOptions) {
  struct Case {
    Args args;
    Args kept;
    const char* what;
  };
  // Drops --host and --output wherever they stand, with what they took.
  std::vector<Case> cases = {
      {{"-H", "a", "b", "-d", "1"}, {"-d", "1"}, "several values"},
      {{"--host=a", "b", "-d", "1", "p"}, {"-d", "1", "p"}, "long form, attached value, then more"},
      {{"--output", "f", "p"}, {"p"}, "long form, value apart"},
      {{"-aHx"}, {"-a"}, "cluster keeps its other letters"},
      {{"-Ha"}, {}, "a cluster with no letter left goes"},
      {{"-aob", "-d1"}, {"-a", "-d1"}, "the rest of the cluster was the value"},
      {{"-ao", "f", "p"}, {"-a", "p"}, "cluster, value apart"},
      {{"-dHa"}, {"-dHa"}, "a letter inside another option's value is not an option"},
      {{"-abH", "x", "y", "-b"}, {"-ab", "-b"}, "flags before, values after"},
      {{"--", "-o", "f"}, {"--", "-o", "f"}, "positionals after -- stay"},
      {{"p", "-", "q"}, {"p", "-", "q"}, "positionals stay"},
  };
  ArgGrammar g = test_grammar();
  g.positional.repeatable = true;
  // Brief is made repeatable so "-abH x y -b" parses. The positional is repeatable so "p - q"
  // parses.
  g.options[Brief].repeatable = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = run(g, c.args);
    ASSERT_EQ(r.parsed.kind, ArgParse::Kind::Done) << r.parsed.error;
    // In "-dHa", -d takes "Ha" as its value, so no Host use is recorded and the word stays whole.
    EXPECT_EQ(args_without(c.args, r.parsed.uses, [](std::size_t o) { return o == Host || o == Output; }), c.kept);
  }
}

// The widest entry, "-f, --format <FORMAT>", has 21 characters. "    --keep-going" has 16, so it
// gets 5 spaces of padding plus the 2-space gap: 7 spaces before "go on".
TEST(ArgOptionsHelp, ColumnsPaddedToTheWidestWithShortFormsAligned) {
  std::vector<ArgOption> options = {
      {'f', "format", "FORMAT", ArgTakes::Value, false, false, nullptr},
      {0, "keep-going", "", ArgTakes::Nothing, false, false, nullptr},
      {'h', "help", "", ArgTakes::Nothing, false, true, nullptr},
  };
  const char* help[] = {"the format", "go on", "print help"};
  EXPECT_EQ(arg_options_help(options, [&](std::size_t i) { return std::string_view(help[i]); }),
            "  -f, --format <FORMAT>  the format\n"
            "      --keep-going       go on\n"
            "  -h, --help             print help\n");
  // An empty table gives an empty string, with no header line.
  EXPECT_EQ(arg_options_help({}, [](std::size_t) { return std::string_view(); }), "");
}

}  // namespace
}  // namespace corvane
