/*
 * Turns corvane-fix's arguments into a FixParse. A static option table and the list of check ids
 * and group names feed one ArgGrammar; parse_args walks the arguments and calls back once per
 * option or positional, and the callback fills a FixCli. Group names expand to their check ids at
 * once, and each id is kept once, in the order first named. After a clean parse, combinations the
 * grammar cannot express are refused: --undo goes only with --json, a run needs some check, and
 * --record needs --apply. Help and version return their text instead of a run.
 */
#include "fix/fix_cli.h"

#include <fmt/format.h>

#include <algorithm>

#include "arg_parser.h"
#include "check_ids.h"
#include "fix/fixers.h"

namespace corvane {
namespace {

constexpr std::string_view kProgram = "corvane-fix";

// The callback gets an option's index, and parse_fix_cli maps it back to an Id through options(),
// so grammar() must push the options in the same order as this table.
enum class Id { Apply, Json, Record, Undo, Help, Version };

struct Option {
  Id id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view value_name;  // empty: a flag
  std::string_view help;
};

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {Id::Apply, 0, "apply", "", "make the changes (without it nothing is written: the plan is shown)"},
      {Id::Json, 0, "json", "", "one JSON document on standard output instead of the text"},
      {Id::Record, 0, "record", "FILE", "where the record of the changes goes [default: fix-YYYYMMDD-HHMMSS.json]"},
      {Id::Undo, 0, "undo", "FILE", "undo the changes a record names, last first"},
      {Id::Help, 'h', "help", "", "print help"},
      {Id::Version, 'V', "version", "", "print version"},
  };
  return table;
}

// What the positional takes: the check ids, then the group names.
const std::vector<std::string>& targets() {
  // Built once: the check ids first, then each of the three group names for which group_fix_ids
  // returns ids; a name it returns nothing for is left out of the possible values shown in help
  // and errors.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = CHECK_IDS();
    for (const char* g : {"ceph", "proxmox-ceph", "samba"})
      if (group_fix_ids(g)) out.emplace_back(g);
    return out;
  }();
  return names;
}

const ArgGrammar& grammar() {
  static const ArgGrammar g = [] {
    ArgGrammar out;
    for (const auto& o : options()) {
      // A value_name makes the option take a value, so --record and --undo take one and the other
      // four are flags; help and version are marked to stop parsing, which parse_args reports as
      // Stopped.
      ArgTakes takes = o.value_name.empty() ? ArgTakes::Nothing : ArgTakes::Value;
      bool stops = o.id == Id::Help || o.id == Id::Version;
      out.options.push_back({o.short_name, o.long_name, o.value_name, takes, false, stops, nullptr});
    }
    // The positional has no names and takes a value; its possible values are those of targets(),
    // held by pointer, which the function-local static keeps alive.
    out.positional = {0, "", "CHECK_ID", ArgTakes::Value, true, false, &targets()};
    return out;
  }();
  return g;
}

// The linear search keeps the first position of a duplicate: 'samba swap-off samba-version' gives
// samba-version, ctdb-rados-helper, swap-off, since the group already brought samba-version.
void add_check(FixCli& cli, const std::string& id) {
  if (std::find(cli.checks.begin(), cli.checks.end(), id) == cli.checks.end()) cli.checks.push_back(id);
}

}  // namespace

std::string fix_help_text() {
  std::string out = fmt::format(
      "Fix what corvane-audit finds on this host: plan, show, then (with --apply) make and record the changes\n\n"
      "Usage: {0} [--apply] [--json] [--record FILE] CHECK_ID...\n"
      "   or: {0} --undo FILE [--json]\n\n"
      "Arguments:\n"
      "  [CHECK_ID]...  checks to fix, or groups of them (a group never brings firewall-ports: name it) {1}\n\n"
      "Options:\n",
      kProgram, arg_text::possible_values(targets()));
  // The option lines come from the grammar, and the callback finds each one's help by the same
  // index into options().
  out += arg_options_help(grammar().options, [](std::size_t i) { return options()[i].help; });
  out +=
      "\nExit status:\n"
      "  0  nothing to do, or all fixed (a dry run: all that is needed can be done; an undo: all restored)\n"
      "  1  something could not be fixed or restored (manual, refused, a failed change, not PASS\n"
      "     after the fix, a record that cannot be read or written)\n"
      "  2  a command-line error\n";
  return out;
}

std::string fix_version_text() { return fmt::format("{} {}\n", kProgram, CORVANE_FIX_VERSION); }

FixParse parse_fix_cli(const std::vector<std::string>& args) {
  FixParse out;
  FixCli& cli = out.cli;
  // A returned refusal turns the parse into an error with that message and the possible values; an
  // empty optional accepts the argument.
  ArgParse parsed = parse_args(grammar(), args, [&cli](std::size_t option, std::optional<std::string_view> value) {
    std::optional<ArgRefusal> refusal;
    if (option == ArgUse::kPositional) {
      std::string name(*value);
      // A group name is tried before a check id, so a name that is both expands as a group.
      if (auto group = group_fix_ids(name)) {
        for (const auto& id : *group) add_check(cli, id);
      } else if (is_check_id(name)) {
        add_check(cli, name);
      } else {
        refusal = ArgRefusal{arg_text::invalid_value(name, "[CHECK_ID]..."), &targets()};
      }
      return refusal;
    }
    switch (options()[option].id) {
      case Id::Apply: cli.apply = true; break;
      case Id::Json: cli.json = true; break;
      case Id::Record: cli.record = std::string(*value); break;
      case Id::Undo: cli.undo = std::string(*value); break;
      case Id::Help:
      case Id::Version: break;
    }
    return refusal;
  });
  switch (parsed.kind) {
    case ArgParse::Kind::Error:
      out.kind = FixParse::Kind::Error;
      out.text = std::move(parsed.error);
      return out;
    case ArgParse::Kind::Stopped:
      // stopped_by is the index of the option that stopped the parse, so 'swap-off --help' still
      // gives help and exit 0.
      out.kind = options()[parsed.stopped_by].id == Id::Help ? FixParse::Kind::Help : FixParse::Kind::Version;
      out.text = out.kind == FixParse::Kind::Help ? fix_help_text() : fix_version_text();
      return out;
    case ArgParse::Kind::Done:
      break;
  }
  auto refuse = [&out](std::string message) {
    out.kind = FixParse::Kind::Error;
    out.text = arg_text::error({std::move(message)});
  };
  // Checked in this order, one message only: with --undo, check ids are refused before --apply and
  // --record, so '--undo r.json --apply swap-off' reports only the check ids.
  if (cli.undo) {
    if (!cli.checks.empty()) refuse("'--undo <FILE>' cannot be used with check ids");
    else if (cli.apply) refuse("'--undo <FILE>' cannot be used with '--apply'");
    else if (cli.record) refuse("'--undo <FILE>' cannot be used with '--record <FILE>'");
  } else if (cli.checks.empty()) {
    refuse("no check to fix: name check ids or a group, or --undo FILE");
  } else if (cli.record && !cli.apply) {
    refuse("'--record <FILE>' needs '--apply': a dry run writes no record");
  }
  return out;
}

}  // namespace corvane
