#include "cli_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "checks/checks.h"
#include "text.h"

namespace corvane {
namespace {

constexpr std::string_view kCommand = "corvane-audit";
constexpr std::string_view kVersion = "2.2.0";
constexpr std::string_view kAbout = "Read\u2011only audit tool for Corvane rule set";

enum class Takes { Flag, One, Many };
enum class Id {
  AuditGroup, Group, Check, ListGroupChecks, ListAllGroupChecks, Info,
  Output, OutputFormat, Hosts, Port, User, Key, Help, Version
};

struct ArgSpec {
  Id id;
  char short_name;             // 0 for the positional
  std::string_view long_name;  // empty for the positional
  std::string_view value_name;
  Takes takes;
  std::string_view help;
  std::string_view default_value;
  bool group_values = false;  // accepts only the group names
  bool check_values = false;  // accepts only the check ids
};

const std::vector<std::string>& group_names() {
  static const std::vector<std::string> names = {"ceph", "proxmox-ceph", "samba"};
  return names;
}

const std::vector<ArgSpec>& specs() {
  static const std::vector<ArgSpec> table = {
      {Id::AuditGroup, 0, "", "CHECK_GROUP", Takes::One, "Positional argument for the check group", "", true},
      {Id::Group, 'g', "check-group", "CHECK_GROUP", Takes::One, "Flag to run a single check group by name", "", true},
      {Id::Check, 'c', "check", "CHECK", Takes::One, "", "", false, true},
      {Id::ListGroupChecks, 'l', "list-group-checks", "", Takes::Flag, "List all available checks for a check group", ""},
      {Id::ListAllGroupChecks, 'a', "list-all-group-checks", "", Takes::Flag, "List all checks with their descriptions", ""},
      {Id::Info, 'i', "info", "", Takes::Flag, "Show more info such as descriptions (requires --info)", ""},
      {Id::Output, 'o', "output", "FILE", Takes::One, "Optional path for the output file.  If omitted a timestamped name is used", ""},
      {Id::OutputFormat, 'f', "format", "FORMAT", Takes::One, "Output format for the report (table, json).  Default is human\u2011friendly table", "table"},
      {Id::Hosts, 'H', "host", "HOST", Takes::Many, "One or more remote hosts to run the audit against", ""},
      {Id::Port, 'P', "port", "PORT", Takes::One, "SSH port (default 22)", "22"},
      {Id::User, 'u', "user", "USER", Takes::One, "SSH username (defaults to current OS user if omitted)", ""},
      {Id::Key, 'k', "key", "KEY_FILE", Takes::One, "Path to private SSH key for authentication", ""},
      {Id::Help, 'h', "help", "", Takes::Flag, "Print help", ""},
      {Id::Version, 'V', "version", "", Takes::Flag, "Print version", ""},
  };
  return table;
}

const std::vector<std::string>* possible_values(const ArgSpec& s) {
  if (s.group_values) return &group_names();
  if (s.check_values) return &CHECK_IDS();
  return nullptr;
}

// The argument as help shows it: "[CHECK_GROUP]", "--check <CHECK>", "--host <HOST>...", "--info".
std::string display_name(const ArgSpec& s) {
  if (s.long_name.empty()) return fmt::format("[{}]", s.value_name);
  switch (s.takes) {
    case Takes::Flag:
      return fmt::format("--{}", s.long_name);
    case Takes::One:
      return fmt::format("--{} <{}>", s.long_name, s.value_name);
    case Takes::Many:
      return fmt::format("--{} <{}>...", s.long_name, s.value_name);
  }
  return {};
}

std::string left_column(const ArgSpec& s) {
  if (s.long_name.empty()) return display_name(s);
  return fmt::format("-{}, {}", s.short_name, display_name(s));
}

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

std::string file_name(std::string_view program) {
  auto slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

std::string usage_line(std::string_view program) {
  return fmt::format("Usage: {} [OPTIONS] [CHECK_GROUP]", file_name(program));
}

std::string section(std::string_view title, const std::vector<const ArgSpec*>& entries) {
  std::size_t width = 0;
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
    for (const auto& a : args_)
      if (!is_valid_utf8(a)) return fail("invalid UTF-8 was detected in one or more arguments");
    bool only_positionals = false;
    while (pos_ < args_.size()) {
      const std::string& word = args_[pos_++];
      if (only_positionals || word == "-" || !starts_with(word, "-")) {
        if (!positional(word)) return outcome_;
      } else if (word == "--") {
        only_positionals = true;
      } else if (starts_with(word, "--")) {
        if (!long_option(word)) return outcome_;
      } else {
        if (!short_cluster(word)) return outcome_;
      }
    }
    outcome_.kind = ParseOutcome::Kind::Run;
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

  bool positional(const std::string& word) {
    const ArgSpec& def = specs().front();
    if (seen_.count(def.id) != 0) return stop(fmt::format("unexpected argument '{}' found", word));
    seen_.insert(def.id);
    return store(def, word);
  }

  bool long_option(const std::string& word) {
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
    if (def->takes == Takes::Flag && attached) return stop(fmt::format("unexpected argument '{}' found", word));
    return occurrence(*def, attached);
  }

  bool short_cluster(const std::string& word) {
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
      if (def->takes == Takes::Flag) {
        if (!occurrence(*def, std::nullopt)) return false;
        if (outcome_.kind != ParseOutcome::Kind::Run) return false;
        continue;
      }
      std::string rest = word.substr(i + 1);
      if (starts_with(rest, "=")) rest.erase(0, 1);
      std::optional<std::string> attached;
      if (i + 1 < word.size()) attached = rest;
      return occurrence(*def, attached);
    }
    return true;
  }

  // The next word as a value, unless it looks like an option.
  std::optional<std::string> take_value() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& next = args_[pos_];
    if (starts_with(next, "-") && next != "-") return std::nullopt;
    ++pos_;
    return next;
  }

  bool occurrence(const ArgSpec& def, std::optional<std::string> attached) {
    if (def.id == Id::Help) {
      outcome_.kind = ParseOutcome::Kind::Help;
      return false;
    }
    if (def.id == Id::Version) {
      outcome_.kind = ParseOutcome::Kind::Version;
      outcome_.text = version_text();
      return false;
    }
    if (def.takes != Takes::Many && seen_.count(def.id) != 0)
      return stop(fmt::format("the argument '{}' cannot be used multiple times", display_name(def)));
    seen_.insert(def.id);
    if (def.takes == Takes::Flag) return store(def, "");
    std::optional<std::string> value = attached ? attached : take_value();
    if (!value)
      return stop(fmt::format("a value is required for '{}' but none was supplied", display_name(def)),
                  possible_values(def));
    if (!store(def, *value)) return false;
    if (def.takes == Takes::Many) {
      while (pos_ < args_.size() && !starts_with(args_[pos_], "-")) {
        if (!store(def, args_[pos_++])) return false;
      }
    }
    return true;
  }

  bool store(const ArgSpec& def, const std::string& value) {
    if (const auto* values = possible_values(def)) {
      if (std::find(values->begin(), values->end(), value) == values->end())
        return stop(fmt::format("invalid value '{}' for '{}'", value, display_name(def)), values);
    }
    Cli& cli = outcome_.cli;
    switch (def.id) {
      case Id::AuditGroup:
        cli.audit_group = value;
        break;
      case Id::Group:
        cli.group = value;
        break;
      case Id::Check:
        cli.check = value;
        break;
      case Id::ListGroupChecks:
        cli.list_group_checks = true;
        break;
      case Id::ListAllGroupChecks:
        cli.list_all_group_checks = true;
        break;
      case Id::Info:
        cli.info = true;
        break;
      case Id::Output:
        cli.output = value;
        break;
      case Id::OutputFormat:
        cli.output_format = value;
        break;
      case Id::Hosts:
        cli.hosts.push_back(value);
        break;
      case Id::Port: {
        auto port = parse_unsigned(value, 65535);
        if (!port) return stop(fmt::format("invalid value '{}' for '{}'", value, display_name(def)));
        cli.port = static_cast<std::uint16_t>(*port);
        break;
      }
      case Id::User:
        cli.user = value;
        break;
      case Id::Key:
        cli.key = value;
        break;
      case Id::Help:
      case Id::Version:
        break;
    }
    return true;
  }

  const std::vector<std::string>& args_;
  std::size_t pos_ = 0;
  std::set<Id> seen_;
  ParseOutcome outcome_;
};

}  // namespace

std::string help_text(std::string_view program) {
  std::vector<const ArgSpec*> positionals, options;
  for (const auto& s : specs()) (s.long_name.empty() ? positionals : options).push_back(&s);
  return fmt::format("{}\n\n{}\n\n{}\n{}", kAbout, usage_line(program), section("Arguments", positionals),
                     section("Options", options));
}

std::string version_text() { return fmt::format("{} {}\n", kCommand, kVersion); }

ParseOutcome parse_cli(const std::vector<std::string>& args, std::string_view program) {
  ParseOutcome out = Parser(args).parse();
  if (out.kind == ParseOutcome::Kind::Help) out.text = help_text(program);
  return out;
}

}  // namespace corvane
