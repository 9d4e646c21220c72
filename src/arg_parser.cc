/*
 * Parses command-line words against a caller's ArgGrammar and helps rebuild them. Parser walks the
 * words once, sorting each into a positional, the "--" marker, a long option with an optional
 * "=value" or a cluster of short letters; each value is checked against the option's possible list
 * and then handed to the caller's ArgAccept, whose refusal ends parsing with arg_text's message.
 * Every positional and option occurrence is recorded as an ArgUse, which args_without reads to
 * drop chosen options from the same words, cutting single letters out of clusters.
 */
#include "arg_parser.h"

#include <fmt/format.h>

#include <algorithm>

#include "text.h"

namespace corvane {

namespace arg_text {

std::string possible_values(const std::vector<std::string>& values) {
  return fmt::format("[possible values: {}]", join(values, ", "));
}

// The possible values go on their own indented line, between the message and the --help hint.
std::string error(const ArgRefusal& refusal) {
  std::string out = fmt::format("error: {}\n", refusal.message);
  if (refusal.possible != nullptr) out += fmt::format("  {}\n", possible_values(*refusal.possible));
  out += "\nFor more information, try '--help'.\n";
  return out;
}

std::string invalid_utf8() { return "invalid UTF-8 was detected in one or more arguments"; }
std::string unexpected(std::string_view argument) { return fmt::format("unexpected argument '{}' found", argument); }
std::string repeated(std::string_view shown) {
  return fmt::format("the argument '{}' cannot be used multiple times", shown);
}
std::string missing_value(std::string_view shown) {
  return fmt::format("a value is required for '{}' but none was supplied", shown);
}
std::string invalid_value(std::string_view value, std::string_view shown) {
  return fmt::format("invalid value '{}' for '{}'", value, shown);
}

}  // namespace arg_text

// Example: "[GROUP]" for the positional, "--info", "--format <FORMAT>", and "--host <HOST>..." for
// an option taking several values.
std::string arg_shown(const ArgOption& o) {
  if (o.long_name.empty()) return fmt::format("[{}]", o.value_name);
  switch (o.takes) {
    case ArgTakes::Nothing: return fmt::format("--{}", o.long_name);
    case ArgTakes::Values: return fmt::format("--{} <{}>...", o.long_name, o.value_name);
    case ArgTakes::Value: break;
  }
  return fmt::format("--{} <{}>", o.long_name, o.value_name);
}

std::string arg_options_help(const std::vector<ArgOption>& options,
                             const std::function<std::string_view(std::size_t option)>& help) {
  // Options without a short name are indented four spaces so their long names line up under "-f,
  // --"; the placeholder never carries "..." here.
  auto left = [](const ArgOption& o) {
    std::string name = o.short_name != 0 ? fmt::format("-{}, --{}", o.short_name, o.long_name)
                                         : fmt::format("    --{}", o.long_name);
    if (!o.value_name.empty()) name += fmt::format(" <{}>", o.value_name);
    return name;
  };
  std::size_t width = 0;
  for (const auto& o : options) width = std::max(width, left(o).size());
  std::string out;
  for (std::size_t i = 0; i < options.size(); ++i)
    out += fmt::format("  {:<{}}  {}\n", left(options[i]), width, help(i));
  return out;
}

namespace {

// Index that option() and args_without treat as the positional rather than an entry of options.
constexpr std::size_t kPositional = ArgUse::kPositional;

class Parser {
 public:
  Parser(const ArgGrammar& grammar, const std::vector<std::string>& args, const ArgAccept& accept)
      : grammar_(grammar), args_(args), accept_(accept), seen_(grammar.options.size(), false) {}

  ArgParse parse() {
    for (const auto& a : args_)
      if (!is_valid_utf8(a)) return fail({arg_text::invalid_utf8()});
    bool only_positionals = false;
    while (pos_ < args_.size()) {
      const std::string& word = args_[pos_++];
      bool go_on = true;
      // Unlike options, "--" is neither recorded as a use nor passed to accept, so args_without
      // keeps it.
      if (only_positionals || word == "-" || !starts_with(word, "-"))
        go_on = positional(word);
      else if (word == "--")
        only_positionals = true;
      else if (starts_with(word, "--"))
        go_on = long_option(word);
      else
        go_on = short_cluster(word);
      if (!go_on) return std::move(out_);
    }
    return std::move(out_);
  }

 private:
  const ArgOption& option(std::size_t i) const { return i == kPositional ? grammar_.positional : grammar_.options[i]; }

  ArgParse fail(const ArgRefusal& refusal) {
    stop(refusal);
    return std::move(out_);
  }
  // Ends parsing with the refusal's text.
  bool stop(const ArgRefusal& refusal) {
    out_.kind = ArgParse::Kind::Error;
    out_.error = arg_text::error(refusal);
    return false;
  }

  // Refused when the grammar has no positional, shown by an empty value name, or when a
  // non-repeatable one was already given; its use spans just this word, so end is pos_.
  bool positional(const std::string& word) {
    if (grammar_.positional.value_name.empty() || (positional_seen_ && !grammar_.positional.repeatable))
      return stop({arg_text::unexpected(word)});
    positional_seen_ = true;
    if (!store(kPositional, word)) return false;
    out_.uses.push_back({kPositional, pos_ - 1, 0, pos_, false});
    return true;
  }

  bool long_option(const std::string& word) {
    std::string_view body = std::string_view(word).substr(2);
    std::optional<std::string_view> attached;
    // attached views into the argument word, so accept gets a view valid only while the caller's
    // vector lives.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < grammar_.options.size(); ++i)
      if (!grammar_.options[i].long_name.empty() && grammar_.options[i].long_name == body) found = i;
    // An unknown "--foo=1" is named "--foo"; a flag given "=value" is named with the whole word.
    if (!found) return stop({arg_text::unexpected(fmt::format("--{}", body))});
    if (option(*found).takes == ArgTakes::Nothing && attached) return stop({arg_text::unexpected(word)});
    return occurrence(*found, attached, 0);
  }

  bool short_cluster(const std::string& word) {
    // i is a byte index into the word and becomes the use's letter, at least 1 here, which is how
    // args_without tells cluster uses from long ones with letter 0.
    for (std::size_t i = 1; i < word.size(); ++i) {
      std::optional<std::size_t> found;
      for (std::size_t k = 0; k < grammar_.options.size(); ++k)
        if (grammar_.options[k].short_name != 0 && grammar_.options[k].short_name == word[i]) found = k;
      if (!found) {
        // Name the whole character, which may be several bytes long.
        std::size_t len = 1;
        while (i + len < word.size() && (static_cast<unsigned char>(word[i + len]) & 0xC0) == 0x80) ++len;
        return stop({arg_text::unexpected(fmt::format("-{}", word.substr(i, len)))});
      }
      if (option(*found).takes == ArgTakes::Nothing) {
        if (!occurrence(*found, std::nullopt, i)) return false;
        continue;
      }
      // A value option takes the rest of the word, after an '=' if there is one.
      std::optional<std::string_view> attached;
      // Example: "-fjson" and "-f=json" attach "json", "-f=" attaches an empty value, and a
      // trailing "-f" attaches nothing so the next word is taken.
      if (i + 1 < word.size()) {
        attached = std::string_view(word).substr(i + 1);
        if (starts_with(*attached, "=")) attached->remove_prefix(1);
      }
      return occurrence(*found, attached, i);
    }
    return true;
  }

  // The next word as a value, unless it looks like an option.
  std::optional<std::string_view> take_value() {
    if (pos_ >= args_.size()) return std::nullopt;
    const std::string& next = args_[pos_];
    // With values_may_start_with_dash set, "--format -x" takes "-x" as the value; otherwise a
    // following option word is never taken.
    if (!grammar_.values_may_start_with_dash && starts_with(next, "-") && next != "-") return std::nullopt;
    ++pos_;
    return next;
  }

  bool occurrence(std::size_t index, std::optional<std::string_view> attached, std::size_t letter) {
    const ArgOption& def = option(index);
    // A stopping option ends parsing before the repeat check and records no use; stopped_by says
    // which option it was.
    if (def.stops) {
      out_.kind = ArgParse::Kind::Stopped;
      out_.stopped_by = index;
      return false;
    }
    std::size_t word = pos_ - 1;
    if (!def.repeatable && seen_[index]) {
      // With repeat_names_long_form_only the message shows "--format" rather than "--format
      // <FORMAT>".
      bool bare = grammar_.repeat_names_long_form_only;
      return stop({arg_text::repeated(bare ? fmt::format("--{}", def.long_name) : arg_shown(def))});
    }
    seen_[index] = true;
    if (def.takes == ArgTakes::Nothing) {
      if (!store(index, std::nullopt)) return false;
    } else {
      std::optional<std::string_view> value = attached ? attached : take_value();
      if (!value) return stop({arg_text::missing_value(arg_shown(def)), def.possible});
      if (!store(index, *value)) return false;
      if (def.takes == ArgTakes::Values) {
        // Further words are taken until one starts with '-', whatever values_may_start_with_dash
        // says.
        while (pos_ < args_.size() && !starts_with(args_[pos_], "-"))
          if (!store(index, args_[pos_++])) return false;
      }
    }
    // end is one past the last value word; takes_rest marks a value option inside a cluster, which
    // owns the rest of that word's bytes.
    out_.uses.push_back({index, word, letter, pos_, letter != 0 && def.takes != ArgTakes::Nothing});
    return true;
  }

  bool store(std::size_t index, std::optional<std::string_view> value) {
    const ArgOption& def = option(index);
    if (value && def.possible != nullptr &&
        std::find(def.possible->begin(), def.possible->end(), *value) == def.possible->end())
      return stop({arg_text::invalid_value(*value, arg_shown(def)), def.possible});
    // Possible values are checked first, so accept sees only listed values; a flag reaches accept
    // with no value.
    if (auto refusal = accept_(index, value)) return stop(*refusal);
    return true;
  }

  const ArgGrammar& grammar_;
  const std::vector<std::string>& args_;
  const ArgAccept& accept_;
  std::size_t pos_ = 0;
  std::vector<bool> seen_;
  bool positional_seen_ = false;
  ArgParse out_;
};

}  // namespace

ArgParse parse_args(const ArgGrammar& grammar, const std::vector<std::string>& args, const ArgAccept& accept) {
  return Parser(grammar, args, accept).parse();
}

// Example: args "-iH", "a", "b" with a use of H at word 0, letter 2, end 3 and takes_rest;
// dropping H removes words 1 and 2 and bytes 2 onward, leaving "-i", and dropping -i too leaves
// only "-", so the word goes.
std::vector<std::string> args_without(const std::vector<std::string>& args, const std::vector<ArgUse>& uses,
                                      const std::function<bool(std::size_t option)>& drop) {
  std::vector<bool> gone(args.size(), false);
  // Per cluster, the bytes it keeps; only filled for a cluster that loses a letter.
  std::vector<std::vector<bool>> kept(args.size());
  for (const auto& use : uses) {
    // Positionals are never dropped, and uses pointing past args are ignored.
    if (use.option == ArgUse::kPositional || !drop(use.option) || use.word >= args.size()) continue;
    // A long option loses its own word and value words; a cluster keeps its word here and loses
    // only the separate value words.
    std::size_t first_value = use.letter == 0 ? use.word : use.word + 1;
    for (std::size_t w = first_value; w < use.end && w < args.size(); ++w) gone[w] = true;
    if (use.letter == 0) continue;
    std::vector<bool>& bytes = kept[use.word];
    if (bytes.empty()) bytes.assign(args[use.word].size(), true);
    // A flag letter clears just its own byte; a value letter with takes_rest clears to the word's
    // end, taking its attached value along.
    std::size_t last = use.takes_rest ? bytes.size() : use.letter + 1;
    for (std::size_t b = use.letter; b < last && b < bytes.size(); ++b) bytes[b] = false;
  }
  std::vector<std::string> out;
  for (std::size_t w = 0; w < args.size(); ++w) {
    if (gone[w]) continue;
    if (kept[w].empty()) {
      out.push_back(args[w]);
      continue;
    }
    std::string cluster;
    for (std::size_t b = 0; b < args[w].size(); ++b)
      if (kept[w][b]) cluster += args[w][b];
    // A cluster left with only its '-' is not output.
    if (cluster.size() > 1) out.push_back(std::move(cluster));
  }
  return out;
}

}  // namespace corvane
