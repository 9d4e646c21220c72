/*
 * Turns the single table in specs() into the argument grammar, the help text and the parse result,
 * and the order of that table matters. The positional comes first, and the options follow in the
 * order grammar() lists them. parse_cli hands each occurrence back through spec_of to store, which
 * writes it into the Cli, and then maps how parsing ended onto a ParseOutcome. On a run, it also
 * collects the words for a remote copy, leaving out every use of an entry marked as a connection
 * option.
 */
#include "cli_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "arg_parser.h"
#include "audit_definition.h"
#include "checks/checks.h"
#include "text.h"

namespace corvane {
namespace {

constexpr std::string_view kCommand = "corvane-audit";
constexpr std::string_view kVersion = "2.2.0";
constexpr std::string_view kAbout = "Read\u2011only audit tool for Corvane rule set";

// What an option sets in the Cli; the kind of value it takes follows from it.
using Flag = bool Cli::*;
using Text = std::optional<std::string> Cli::*;
using Word = std::string Cli::*;
using Words = std::vector<std::string> Cli::*;
using Port = std::uint16_t Cli::*;
// Help and Version take no value and end parsing where they occur; store writes nothing for them.
enum class Action { Help, Version };
using Target = std::variant<Flag, Text, Word, Words, Port, Action>;

// Picks the fixed list an option's value is checked and shown against; Any means no list.
enum class Values { Any, Groups, Checks };

struct ArgSpec {
  char short_name;             // 0 for the positional
  std::string_view long_name;  // empty for the positional
  std::string_view value_name;
  Target target;
  std::string_view help;
  // Used only for the "[default: ...]" text in help; the value a Cli starts with comes from its
  // own member initializers.
  std::string_view default_value = "";
  Values values = Values::Any;
  bool connection = false;  // says how to reach remote hosts; never forwarded to them
};

// The positional must stay the first entry and the only one with an empty long name, because
// spec_of and display_name map grammar option index i to entry i + 1.
const std::vector<ArgSpec>& specs() {
  static const std::vector<ArgSpec> table = {
      {0, "", "CHECK_GROUP", &Cli::audit_group, "Positional argument for the check group", "", Values::Groups},
      {'g', "check-group", "CHECK_GROUP", &Cli::group, "Flag to run a single check group by name", "", Values::Groups},
      {'c', "check", "CHECK", &Cli::check, "", "", Values::Checks},
      {'l', "list-group-checks", "", &Cli::list_group_checks, "List all available checks for a check group"},
      {'a', "list-all-group-checks", "", &Cli::list_all_group_checks, "List all checks with their descriptions"},
      {'i', "info", "", &Cli::info, "Show more info such as descriptions (requires --info)"},
      {'o', "output", "FILE", &Cli::output, "Optional path for the output file.  If omitted a timestamped name is used"},
      {'f', "format", "FORMAT", &Cli::output_format, "Output format for the report (table, json).  Default is human\u2011friendly table", "table"},
      {'H', "host", "HOST", &Cli::hosts, "One or more remote hosts to run the audit against", "", Values::Any, true},
      {'P', "port", "PORT", &Cli::port, "SSH port (default 22)", "22", Values::Any, true},
      {'u', "user", "USER", &Cli::user, "SSH username (defaults to current OS user if omitted)", "", Values::Any, true},
      {'k', "key", "KEY_FILE", &Cli::key, "Path to private SSH key for authentication", "", Values::Any, true},
      {'h', "help", "", Action::Help, "Print help"},
      {'V', "version", "", Action::Version, "Print version"},
  };
  return table;
}

// The group names, in the order of the group definitions.
const std::vector<std::string>& group_names() {
  // Built once on first use and kept, so the pointer that possible_values returns stays valid.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& g : CheckGroup::all()) out.emplace_back(g.name);
    return out;
  }();
  return names;
}

const std::vector<std::string>* possible_values(const ArgSpec& s) {
  switch (s.values) {
    case Values::Groups: return &group_names();
    case Values::Checks: return &CHECK_IDS();
    case Values::Any: break;
  }
  return nullptr;
}

// The grammar's form of the table, entry for entry; the positional is the first entry.
const ArgGrammar& grammar() {
  static const ArgGrammar g = [] {
    ArgGrammar out;
    for (const auto& s : specs()) {
      // Every entry starts as a single-value option with its value list and is then narrowed by
      // target kind. Flags and actions take nothing, and actions also stop parsing. The host list
      // takes several values and may repeat, so "-H a b -H c" gives three hosts, while any other
      // option given twice is an error.
      ArgOption o{s.short_name, s.long_name, s.value_name, ArgTakes::Value, false, false, possible_values(s)};
      if (std::holds_alternative<Flag>(s.target) || std::holds_alternative<Action>(s.target)) o.takes = ArgTakes::Nothing;
      if (std::holds_alternative<Words>(s.target)) {
        o.takes = ArgTakes::Values;
        o.repeatable = true;
      }
      o.stops = std::holds_alternative<Action>(s.target);
      if (s.long_name.empty())
        out.positional = o;
      else
        out.options.push_back(o);
    }
    return out;
  }();
  return g;
}

// The table entry of a grammar option.
const ArgSpec& spec_of(std::size_t option) { return specs()[option == ArgUse::kPositional ? 0 : option + 1]; }

// The argument as help and errors show it: "[CHECK_GROUP]", "--check <CHECK>", "--host <HOST>...", "--info".
std::string display_name(const ArgSpec& s) {
  if (s.long_name.empty()) return arg_shown(grammar().positional);
  // The pointer difference from entry 1 is the option's index in the grammar, so s must be an
  // element of specs() itself and not a copy.
  return arg_shown(grammar().options[static_cast<std::size_t>(&s - &specs()[1])]);
}

std::string left_column(const ArgSpec& s) {
  if (s.long_name.empty()) return display_name(s);
  return fmt::format("-{}, {}", s.short_name, display_name(s));
}

// Joins the help, the possible values and the default with single spaces, skipping empty parts;
// --check has empty help, so its column starts with the value list.
std::string right_column(const ArgSpec& s) {
  std::string text(s.help);
  auto append = [&text](const std::string& more) {
    if (!text.empty()) text += ' ';
    text += more;
  };
  if (const auto* values = possible_values(s)) append(arg_text::possible_values(*values));
  if (!s.default_value.empty()) append(fmt::format("[default: {}]", s.default_value));
  return text;
}

std::string file_name(std::string_view program) {
  auto slash = program.rfind('/');
  // "/usr/local/bin/corvane-audit" gives "corvane-audit"; a name with no slash is kept whole.
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

std::string usage_line(std::string_view program) {
  return fmt::format("Usage: {} [OPTIONS] [CHECK_GROUP]", file_name(program));
}

std::string section(std::string_view title, const std::vector<const ArgSpec*>& entries) {
  std::size_t width = 0;
  // Pads to the widest left column of this section only, so Arguments and Options align
  // separately; in Options that is "-g, --check-group <CHECK_GROUP>" at 31 characters.
  for (const auto* s : entries) width = std::max(width, left_column(*s).size());
  std::string out = fmt::format("{}:\n", title);
  for (const auto* s : entries) {
    std::string right = right_column(*s);
    // An entry with nothing on the right gets no padding, so it leaves no trailing spaces.
    if (right.empty())
      out += fmt::format("  {}\n", left_column(*s));
    else
      out += fmt::format("  {:<{}}  {}\n", left_column(*s), width, right);
  }
  return out;
}

// Stores one occurrence in the Cli; only the port has a check of its own.
std::optional<ArgRefusal> store(Cli& cli, const ArgSpec& def, std::optional<std::string_view> given) {
  // Flags ignore the value; for the other kinds an empty attached value such as --output= is
  // stored as an empty string.
  std::string value(given.value_or(""));
  if (const auto* flag = std::get_if<Flag>(&def.target)) cli.*(*flag) = true;
  if (const auto* text = std::get_if<Text>(&def.target)) cli.*(*text) = value;
  if (const auto* word = std::get_if<Word>(&def.target)) cli.*(*word) = value;
  if (const auto* words = std::get_if<Words>(&def.target)) (cli.*(*words)).push_back(value);
  if (const auto* port = std::get_if<Port>(&def.target)) {
    // The tests expect 0 and 65535 to be accepted and "70000", "22x" and an empty value to be
    // refused under the --port display name.
    auto number = parse_unsigned(value, 65535);
    if (!number) return ArgRefusal{arg_text::invalid_value(value, display_name(def))};
    cli.*(*port) = static_cast<std::uint16_t>(*number);
  }
  return std::nullopt;
}

}  // namespace

std::string help_text(std::string_view program) {
  std::vector<const ArgSpec*> positionals, options;
  // Entries without a long name go under Arguments and all others under Options, each in table
  // order.
  for (const auto& s : specs()) (s.long_name.empty() ? positionals : options).push_back(&s);
  return fmt::format("{}\n\n{}\n\n{}\n{}", kAbout, usage_line(program), section("Arguments", positionals),
                     section("Options", options));
}

std::string version_text() { return fmt::format("{} {}\n", kCommand, kVersion); }

ParseOutcome parse_cli(const std::vector<std::string>& args, std::string_view program) {
  ParseOutcome out;
  // Runs once per occurrence and writes straight into out.cli; as the port tests show, a refusal
  // ends the parse as an error.
  ArgParse parsed = parse_args(grammar(), args, [&out](std::size_t option, std::optional<std::string_view> value) {
    return store(out.cli, spec_of(option), value);
  });
  switch (parsed.kind) {
    case ArgParse::Kind::Error:
      out.kind = ParseOutcome::Kind::Error;
      out.text = std::move(parsed.error);
      break;
    case ArgParse::Kind::Stopped:
      // Only Action entries are built to stop parsing, so the entry that stopped always holds an
      // Action.
      if (std::get<Action>(spec_of(parsed.stopped_by).target) == Action::Help) {
        out.kind = ParseOutcome::Kind::Help;
        out.text = help_text(program);
      } else {
        out.kind = ParseOutcome::Kind::Version;
        out.text = version_text();
      }
      break;
    case ArgParse::Kind::Done:
      out.kind = ParseOutcome::Kind::Run;
      // Set only for a run: each use of a connection option is dropped together with the value it
      // took, so "-H a -f json" forwards "-f json".
      out.cli.forwarded =
          args_without(args, parsed.uses, [](std::size_t option) { return spec_of(option).connection; });
      break;
  }
  return out;
}

}  // namespace corvane
