#pragma once
// The argument grammar both commands share: long options (--name, --name=VALUE,
// --name VALUE), short options and clusters of them (-a, -abc, -oFILE, -o=FILE,
// -o FILE), "--" before positionals only, repeats, and the error texts of a
// refused command line. Each command keeps its option table and its own value
// checks.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// What an option takes.
enum class ArgTakes { Nothing, Value, Values };

/// One option of a command's table, or its positional argument.
struct ArgOption {
  char short_name = 0;             ///< 0: no short form
  std::string_view long_name;      ///< empty for the positional
  std::string_view value_name;     ///< as errors and help show it: FILE in "--output <FILE>"
  ArgTakes takes = ArgTakes::Nothing;  ///< Values: the next words up to one starting with '-' as well
  bool repeatable = false;         ///< may be given more than once
  bool stops = false;              ///< parsing ends as soon as it is met (help, version)
  const std::vector<std::string>* possible = nullptr;  ///< the only values it accepts, if set
};

/// A command's grammar: its options and what the words without one are.
struct ArgGrammar {
  std::vector<ArgOption> options;
  ArgOption positional;  ///< value_name empty: no positional is accepted
  /// The next word is an option's value even when it starts with '-'.
  bool values_may_start_with_dash = false;
  /// A repeat is named by its long form alone ("--junit"), not with its value ("--junit <FILE>").
  bool repeat_names_long_form_only = false;
};

/// Where one occurrence of an option (or a positional) stood in the arguments.
struct ArgUse {
  static constexpr std::size_t kPositional = static_cast<std::size_t>(-1);
  std::size_t option = kPositional;  ///< index in ArgGrammar::options
  std::size_t word = 0;              ///< the argument it starts in
  std::size_t letter = 0;            ///< its letter's offset in a cluster; 0 for a whole word
  std::size_t end = 0;               ///< one past the last argument it took
  bool takes_rest = false;           ///< in a cluster, it took the rest of the word as its value
};

/// Why a command line is refused: the message, and the values to offer on a line of their own.
struct ArgRefusal {
  std::string message;
  const std::vector<std::string>* possible = nullptr;
};

/// What the grammar made of the arguments.
struct ArgParse {
  enum class Kind { Done, Stopped, Error };
  Kind kind = Kind::Done;
  std::size_t stopped_by = 0;  ///< for Stopped: the option that stopped it
  std::string error;           ///< for Error: the whole text for standard error
  std::vector<ArgUse> uses;    ///< in the order they were met
};

/// Takes one occurrence: option is ArgUse::kPositional or an index in the
/// table, value is empty for a flag. A refusal ends parsing with its text.
using ArgAccept = std::function<std::optional<ArgRefusal>(std::size_t option, std::optional<std::string_view> value)>;

/// Parses the arguments after the program name, handing each occurrence and
/// value to accept as it is met; the first refusal, grammatical or not, wins.
ArgParse parse_args(const ArgGrammar& grammar, const std::vector<std::string>& args, const ArgAccept& accept);

/// The arguments without what the uses matching drop took: their words, or
/// their letters (and the rest of the word if they took a value) in a
/// cluster, a cluster left with no letter going too.
std::vector<std::string> args_without(const std::vector<std::string>& args, const std::vector<ArgUse>& uses,
                                      const std::function<bool(std::size_t option)>& drop);

/// An option as errors name it: "[CHECK_GROUP]", "--info", "--output <FILE>", "--host <HOST>...".
std::string arg_shown(const ArgOption& option);

/// The options section of a help text: a line per option, "-s, --long <VALUE>"
/// (or "    --long <VALUE>") padded to the widest, then help(its index).
std::string arg_options_help(const std::vector<ArgOption>& options,
                             const std::function<std::string_view(std::size_t option)>& help);

/// The texts of a refused command line.
namespace arg_text {
/// "error: MESSAGE\n", the possible values if any, then the hint to try --help.
std::string error(const ArgRefusal& refusal);
std::string invalid_utf8();
std::string unexpected(std::string_view argument);
std::string repeated(std::string_view shown);
std::string missing_value(std::string_view shown);
std::string invalid_value(std::string_view value, std::string_view shown);
/// "[possible values: a, b]".
std::string possible_values(const std::vector<std::string>& values);
}  // namespace arg_text

}  // namespace corvane
