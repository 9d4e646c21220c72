// The audit's command line as its own parser read it before the two commands
// shared one grammar: the oracle cli_fuzz holds the shared grammar to, since
// every form the audit accepted or refused keeps its exact result. Built into
// cli_fuzz alone.
#include "cli_reference.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <variant>

#include "audit_definition.h"
#include "checks/checks.h"
#include "text.h"

namespace corvane::reference {
namespace {

// The version and help texts are compared byte for byte by cli_fuzz with the shared parser's, so
// any change to these strings shows up there as a difference.
constexpr std::string_view kCommand = "corvane-audit";
constexpr std::string_view kVersion = "2.2.0";
constexpr std::string_view kAbout = "Read\u2011only audit tool for Corvane rule set";

// What an option sets in the Cli; the kind of value it takes follows from it.
using Flag = bool Cli::*;
using Text = std::optional<std::string> Cli::*;
using Word = std::string Cli::*;
using Words = std::vector<std::string> Cli::*;
using Port = std::uint16_t Cli::*;
// Help and version end parsing as soon as they are met; for help the Parser sets only the outcome
// kind, and parse_cli adds the text.
enum class Action { Help, Version };
using Target = std::variant<Flag, Text, Word, Words, Port, Action>;

// Any means no list: possible_values returns null and store accepts any value, apart from the
// port's number check.
enum class Values { Any, Groups, Checks };

// One row of the grammar: target picks the Cli member that is set and, through is_flag and
// is_many, whether the option takes no value, one value or several.
struct ArgSpec {
  char short_name;             // 0 for the positional
  std::string_view long_name;  // empty for the positional
  std::string_view value_name;
  Target target;
  std::string_view help;
  // Shown in help only; store never reads it, so an absent option leaves its Cli member at
  // whatever the Cli starts with.
  std::string_view default_value = "";
  Values values = Values::Any;
  bool connection = false;  // says how to reach remote hosts; never forwarded to them
};

// Order matters: positional() takes the front entry as the positional, and help lists the entries
// in this order. Only the four connection entries are left out of the forwarded arguments.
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

// Help and Version actions count as flags, so they take no value and are displayed without a
// placeholder.
bool is_flag(const ArgSpec& s) {
  return std::holds_alternative<Flag>(s.target) || std::holds_alternative<Action>(s.target);
}
// Only the host list takes several values; after its first value it keeps taking following words
// that do not start with '-'.
bool is_many(const ArgSpec& s) { return std::holds_alternative<Words>(s.target); }

// The group names, in the order of the group definitions.
const std::vector<std::string>& group_names() {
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

// The argument as help shows it: "[CHECK_GROUP]", "--check <CHECK>", "--host <HOST>...", "--info".
std::string display_name(const ArgSpec& s) {
  if (s.long_name.empty()) return fmt::format("[{}]", s.value_name);
  if (is_flag(s)) return fmt::format("--{}", s.long_name);
  if (is_many(s)) return fmt::format("--{} <{}>...", s.long_name, s.value_name);
  return fmt::format("--{} <{}>", s.long_name, s.value_name);
}

// Example: "-g, --check-group <CHECK_GROUP>"; the positional has no short form and shows as
// "[CHECK_GROUP]" alone.
std::string left_column(const ArgSpec& s) {
  if (s.long_name.empty()) return display_name(s);
  return fmt::format("-{}, {}", s.short_name, display_name(s));
}

// Joins help text, possible values and default with single spaces; --check has empty help, so its
// column starts with "[possible values: ...]".
std::string right_column(const ArgSpec& s) {
  std::string text(s.help);
  auto append = [&text](const std::string& more) {
    if (!text.empty()) text += ' ';
    text += more;
  };
  if (const auto* values = possible_values(s)) append(fmt::format("[possible values: {}]", join(*values, ", ")));
  if (!s.default_value.empty()) append(fmt::format("[default: {}]", s.default_value));
  return text;
}

// Keeps what follows the last '/', so "/usr/bin/corvane-audit" gives "corvane-audit"; a name
// without '/' is kept whole.
std::string file_name(std::string_view program) {
  auto slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

std::string usage_line(std::string_view program) {
  return fmt::format("Usage: {} [OPTIONS] [CHECK_GROUP]", file_name(program));
}

std::string section(std::string_view title, const std::vector<const ArgSpec*>& entries) {
  std::size_t width = 0;
  // Left columns are padded to the widest one in this section, so right columns line up within a
  // section but not across sections.
  for (const auto* s : entries) width = std::max(width, left_column(*s).size());
  std::string out = fmt::format("{}:\n", title);
  for (const auto* s : entries) {
    std::string right = right_column(*s);
    if (right.empty())
      out += fmt::format("  {}\n", left_column(*s));
    else
      out += fmt::format("  {:<{}}  {}\n", left_column(*s), width, right);
  }
  return out;
}

// Example: an unknown group gives "error: invalid value 'x' for '[CHECK_GROUP]'", then the
// indented possible values, a blank line and the --help hint.
std::string error_text(const std::string& message, const std::vector<std::string>* values = nullptr) {
  std::string out = fmt::format("error: {}\n", message);
  if (values != nullptr) out += fmt::format("  [possible values: {}]\n", join(*values, ", "));
  out += "\nFor more information, try '--help'.\n";
  return out;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParseOutcome parse() {
    // Every word is checked before any is parsed, so invalid UTF-8 anywhere is refused even when
    // it follows --help.
    for (const auto& a : args_)
      if (!is_valid_utf8(a)) return fail("invalid UTF-8 was detected in one or more arguments");
    bool only_positionals = false;
    while (pos_ < args_.size()) {
      const std::string& word = args_[pos_++];
      // A lone "-", every word after "--" and any word not starting with '-' count as positional.
      if (only_positionals || word == "-" || !starts_with(word, "-")) {
        forward_.push_back(word);
        if (!positional(word)) return outcome_;
      } else if (word == "--") {
        forward_.push_back(word);
        only_positionals = true;
      } else if (starts_with(word, "--")) {
        if (!long_option(word)) return outcome_;
      } else {
        if (!short_cluster(word)) return outcome_;
      }
    }
    outcome_.kind = ParseOutcome::Kind::Run;
    outcome_.cli.forwarded = std::move(forward_);
    return outcome_;
  }

 private:
  ParseOutcome fail(const std::string& message, const std::vector<std::string>* values = nullptr) {
    outcome_.kind = ParseOutcome::Kind::Error;
    outcome_.text = error_text(message, values);
    return outcome_;
  }
  bool stop(const std::string& message, const std::vector<std::string>* values = nullptr) {
    fail(message, values);
    return false;
  }

  // Only one positional is accepted, words after "--" included: a second is refused with
  // "unexpected argument 'b' found" for a word b.
  bool positional(const std::string& word) {
    const ArgSpec& def = specs().front();
    if (seen_.count(&def) != 0) return stop(fmt::format("unexpected argument '{}' found", word));
    seen_.insert(&def);
    return store(def, word);
  }

  bool long_option(const std::string& word) {
    // Example: "--format=json" looks up "format" with "json" attached; "--info=x" is refused
    // naming the whole word, and an unknown "--foo=1" names only "--foo".
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string> attached;
    auto eq = body.find('=');
    if (eq != std::string_view::npos) {
      attached = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const ArgSpec* def = nullptr;
    for (const auto& s : specs())
      if (!s.long_name.empty() && s.long_name == body) def = &s;
    if (def == nullptr) return stop(fmt::format("unexpected argument '--{}' found", body));
    if (is_flag(*def) && attached) return stop(fmt::format("unexpected argument '{}' found", word));
    // pos_ is already past the option word, so first_value - 1 is that word; after occurrence pos_
    // is past any value words taken, and the whole span is forwarded unless it is a connection
    // option.
    std::size_t first_value = pos_;
    if (!occurrence(*def, attached)) return false;
    if (!def->connection) forward_.insert(forward_.end(), args_.begin() + (first_value - 1), args_.begin() + pos_);
    return true;
  }

  // A cluster of short options; its forwarded form keeps the letters of the
  // options that are not connection options, with their attached values.
  bool short_cluster(const std::string& word) {
    std::string kept = "-";
    std::size_t first_value = pos_;
    // Example: "-if json" forwards "-if" then "json"; "-iHa.b" takes "a.b" as the host and
    // forwards only "-i".
    for (std::size_t i = 1; i < word.size(); ++i) {
      const ArgSpec* def = nullptr;
      for (const auto& s : specs())
        if (s.short_name != 0 && s.short_name == word[i]) def = &s;
      if (def == nullptr) {
        // Report the whole character, which may be several bytes long.
        std::size_t len = 1;
        while (i + len < word.size() && (static_cast<unsigned char>(word[i + len]) & 0xC0) == 0x80) ++len;
        return stop(fmt::format("unexpected argument '-{}' found", word.substr(i, len)));
      }
      if (is_flag(*def)) {
        if (!occurrence(*def, std::nullopt)) return false;
        if (outcome_.kind != ParseOutcome::Kind::Run) return false;
        if (!def->connection) kept += word[i];
        continue;
      }
      // The rest of the word after the letter, minus one leading '=', is the value: "-fjson" and
      // "-f=json" give "json", "-f=" gives an empty value, and a bare "-f" takes the next word.
      std::string rest = word.substr(i + 1);
      if (starts_with(rest, "=")) rest.erase(0, 1);
      std::optional<std::string> attached;
      if (i + 1 < word.size()) attached = rest;
      if (!occurrence(*def, attached)) return false;
      // The option takes the rest of the word, and maybe more words.
      if (def->connection) break;
      // Here the option is not a connection option: the kept letters plus this letter and its
      // attached text form one word, followed by any separate value words it took.
      kept += word.substr(i);
      forward_.push_back(kept);
      forward_.insert(forward_.end(), args_.begin() + first_value, args_.begin() + pos_);
      return true;
    }
    // Nothing is forwarded when no letter was kept, as for "-Hhost".
    if (kept.size() > 1) forward_.push_back(kept);
    return true;
  }

  // The next word as a value, unless it looks like an option.
  std::optional<std::string> take_value() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& next = args_[pos_];
    // A following option word is never taken, so "--format --info" reports a missing value and a
    // negative number cannot be a value; a lone "-" can.
    if (starts_with(next, "-") && next != "-") return std::nullopt;
    ++pos_;
    return next;
  }

  // An attached value, even an empty one, is used instead of the next word; repeating any option
  // other than --host is refused by its display name.
  bool occurrence(const ArgSpec& def, std::optional<std::string> attached) {
    if (const auto* action = std::get_if<Action>(&def.target)) {
      // Returning false ends parsing at once; the help text is filled in by parse_cli, which knows
      // the program name.
      outcome_.kind = *action == Action::Help ? ParseOutcome::Kind::Help : ParseOutcome::Kind::Version;
      if (*action == Action::Version) outcome_.text = version_text();
      return false;
    }
    if (!is_many(def) && seen_.count(&def) != 0)
      return stop(fmt::format("the argument '{}' cannot be used multiple times", display_name(def)));
    seen_.insert(&def);
    if (is_flag(def)) return store(def, "");
    std::optional<std::string> value = attached ? attached : take_value();
    if (!value)
      return stop(fmt::format("a value is required for '{}' but none was supplied", display_name(def)),
                  possible_values(def));
    if (!store(def, *value)) return false;
    if (is_many(def)) {
      // Unlike take_value, a lone "-" ends the list here too.
      while (pos_ < args_.size() && !starts_with(args_[pos_], "-")) {
        if (!store(def, args_[pos_++])) return false;
      }
    }
    return true;
  }

  // The value is checked against the option's list before anything is set, so a refused value
  // leaves the Cli member as it was.
  bool store(const ArgSpec& def, const std::string& value) {
    if (const auto* values = possible_values(def)) {
      if (std::find(values->begin(), values->end(), value) == values->end())
        return stop(fmt::format("invalid value '{}' for '{}'", value, display_name(def)), values);
    }
    Cli& cli = outcome_.cli;
    if (const auto* flag = std::get_if<Flag>(&def.target)) cli.*(*flag) = true;
    if (const auto* text = std::get_if<Text>(&def.target)) cli.*(*text) = value;
    if (const auto* word = std::get_if<Word>(&def.target)) cli.*(*word) = value;
    if (const auto* words = std::get_if<Words>(&def.target)) (cli.*(*words)).push_back(value);
    if (const auto* port = std::get_if<Port>(&def.target)) {
      // A value parse_unsigned refuses under the bound 65535 is an invalid value, reported with no
      // possible-values line.
      auto number = parse_unsigned(value, 65535);
      if (!number) return stop(fmt::format("invalid value '{}' for '{}'", value, display_name(def)));
      cli.*(*port) = static_cast<std::uint16_t>(*number);
    }
    return true;
  }

  // Held by reference: the argument vector must outlive the Parser, which parse_cli builds and
  // uses within one call.
  const std::vector<std::string>& args_;
  std::size_t pos_ = 0;
  // Points into the static specs() table, so identity is by entry; the positional and -g are
  // separate entries and may both be given.
  std::set<const ArgSpec*> seen_;
  std::vector<std::string> forward_;
  ParseOutcome outcome_;
};

}  // namespace

// Arguments lists the positional, Options every named entry, both in table order, after the about
// line and usage, separated by blank lines.
std::string help_text(std::string_view program) {
  std::vector<const ArgSpec*> positionals, options;
  for (const auto& s : specs()) (s.long_name.empty() ? positionals : options).push_back(&s);
  return fmt::format("{}\n\n{}\n\n{}\n{}", kAbout, usage_line(program), section("Arguments", positionals),
                     section("Options", options));
}

std::string version_text() { return fmt::format("{} {}\n", kCommand, kVersion); }

ParseOutcome parse_cli(const std::vector<std::string>& args, std::string_view program) {
  ParseOutcome out = Parser(args).parse();
  // Only the help text needs the program name, so it is built here rather than in the Parser.
  if (out.kind == ParseOutcome::Kind::Help) out.text = help_text(program);
  return out;
}

}  // namespace corvane::reference
