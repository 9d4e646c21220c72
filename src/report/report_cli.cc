/*
 * Parses the report program's command line. One table of options drives both the argument grammar
 * and the help text, and its index is the index the parser reports back, which is how callbacks
 * and the stopping option map back to an Id. Each accepted occurrence is stored into a ReportCli
 * by a callback that can refuse a bad value. Help and version stop parsing and return their text,
 * a parse error returns the parser's message, and a finished parse is then checked so that at most
 * one output names standard output.
 */
#include "report/report_cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "arg_parser.h"

namespace corvane::report {
namespace {

constexpr std::string_view kProgram = "corvane-report";

enum class Id { Format, Host, Diff, History, Waivers, ExpectHosts, FailOn, Junit, Prometheus, Html, KeepGoing, Help, Version };

struct Option {
  Id id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view value_name;  // empty: a flag
  std::string_view help;
};

// The entries' order is the order of the help's option lines and the index the parser reports;
// grammar() builds its options in this same order, so entry i here is option i there.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {Id::Format, 'f', "format", "FORMAT", "json: the whole fleet view as JSON on standard output (default: the terminal view)"},
      {Id::Host, 0, "host", "NAME", "host name for standard input or a report whose file stem is a default report name"},
      {Id::Diff, 0, "diff", "OLD", "compare with an older run (same input forms; may be repeated)"},
      {Id::History, 0, "history", "PATH", "earlier runs: a run, a directory of runs or of one host's reports (may be repeated)"},
      {Id::Waivers, 0, "waivers", "FILE", "YAML waivers (check, hosts, reason, expires, status)"},
      {Id::ExpectHosts, 0, "expect-hosts", "FILE", "hosts the run must hold, one per line: one that no input names is not audited"},
      {Id::FailOn, 0, "fail-on", "LEVEL", "never, fail or warn: exit 1 when an unwaived finding at or above LEVEL remains [default: never]"},
      {Id::Junit, 0, "junit", "FILE", "write JUnit XML to FILE (- for standard output instead of the view)"},
      {Id::Prometheus, 0, "prometheus", "FILE", "write the node_exporter textfile format to FILE (or -)"},
      {Id::Html, 0, "html", "FILE", "write a self-contained HTML page to FILE (or -)"},
      {Id::KeepGoing, 0, "keep-going", "", "show a bad input as its host not audited and go on with the rest"},
      {Id::Help, 'h', "help", "", "print help"},
      {Id::Version, 'V', "version", "", "print version"},
  };
  return table;
}

// The grammar's form of the table, entry for entry.
const ArgGrammar& grammar() {
  // Built once, on first use, by a local static initializer.
  static const ArgGrammar g = [] {
    ArgGrammar out;
    for (const auto& o : options()) {
      ArgTakes takes = o.value_name.empty() ? ArgTakes::Nothing : ArgTakes::Value;
      bool repeatable = o.id == Id::Diff || o.id == Id::History;
      // These end parsing: the parser returns Stopped and names the option by its index.
      bool stops = o.id == Id::Help || o.id == Id::Version;
      out.options.push_back({o.short_name, o.long_name, o.value_name, takes, repeatable, stops, nullptr});
    }
    // The positional argument has neither a short nor a long name, takes a value and may repeat,
    // so any number of paths is collected.
    out.positional = {0, "", "PATH", ArgTakes::Value, true, false, nullptr};
    // A value is the next word whatever it looks like: "--diff -old" compares with "-old".
    out.values_may_start_with_dash = true;
    out.repeat_names_long_form_only = true;
    return out;
  }();
  return g;
}

// Stores one occurrence; an error message, or empty.
std::string store(ReportCli& cli, Id id, const std::string& value) {
  switch (id) {
    case Id::Format:
      // The message joins the invalid value with the list of accepted values.
      if (value != "json" && value != "table")
        return fmt::format("{} {}", arg_text::invalid_value(value, "--format <FORMAT>"),
                           arg_text::possible_values({"table", "json"}));
      cli.json = value == "json";
      break;
    case Id::Host:
      cli.host = value;
      break;
    case Id::Diff:
      cli.diff.push_back(value);
      break;
    case Id::History:
      cli.history.push_back(value);
      break;
    case Id::Waivers:
      cli.waivers = value;
      break;
    case Id::ExpectHosts:
      cli.expect_hosts = value;
      break;
    case Id::FailOn:
      if (value == "never")
        cli.fail_on = FailOn::Never;
      else if (value == "fail")
        cli.fail_on = FailOn::Fail;
      else if (value == "warn")
        cli.fail_on = FailOn::Warn;
      else
        return fmt::format("{} {}", arg_text::invalid_value(value, "--fail-on <LEVEL>"),
                           arg_text::possible_values({"never", "fail", "warn"}));
      break;
    case Id::Junit:
      cli.junit = value;
      break;
    case Id::Prometheus:
      cli.prometheus = value;
      break;
    case Id::Html:
      cli.html = value;
      break;
    case Id::KeepGoing:
      cli.keep_going = true;
      break;
    // Nothing to store: the parser stops on these and parse_report_cli picks the text from
    // stopped_by.
    case Id::Help:
    case Id::Version:
      break;
  }
  return "";
}

}  // namespace

std::string report_help_text() {
  std::string out = fmt::format(
      "Fleet report over corvane-audit results: matrix, findings, drift, changes, gates\n\n"
      "Usage: {} [OPTIONS] [PATH...]\n\n"
      "Arguments:\n"
      "  [PATH...]  JSON documents, report files, combined remote output or node error records;\n"
      "             a directory stands for its regular files; none or - reads standard input\n\n"
      "Options:\n",
      kProgram);
  // Help strings are looked up by index, which depends on grammar() keeping the table's order.
  out += arg_options_help(grammar().options, [](std::size_t i) { return options()[i].help; });
  out +=
      "\nExit status:\n"
      "  0  the report was produced\n"
      "  1  the --fail-on gate failed\n"
      "  2  bad input or usage, or an output file that could not be written (none is replaced)\n"
      "  3  the report could not be written to standard output\n";
  return out;
}

std::string report_version_text() { return fmt::format("{} {}\n", kProgram, CORVANE_REPORT_VERSION); }

ReportParse parse_report_cli(const std::vector<std::string>& args) {
  ReportParse out;
  ReportCli& cli = out.cli;
  // Returning no refusal accepts the occurrence; returning one makes the parser report its message
  // as the error.
  ArgParse parsed = parse_args(grammar(), args, [&cli](std::size_t option, std::optional<std::string_view> value) {
    std::optional<ArgRefusal> refusal;
    if (option == ArgUse::kPositional) {
      cli.paths.emplace_back(*value);
    } else if (auto e = store(cli, options()[option].id, std::string(value.value_or(""))); !e.empty()) {
      refusal = ArgRefusal{std::move(e)};
    }
    return refusal;
  });
  switch (parsed.kind) {
    case ArgParse::Kind::Error:
      out.kind = ReportParse::Kind::Error;
      out.text = std::move(parsed.error);
      return out;
    case ArgParse::Kind::Stopped:
      // Only Help and Version are marked as stopping, so any other stopping option is Version.
      if (options()[parsed.stopped_by].id == Id::Help) {
        out.kind = ReportParse::Kind::Help;
        out.text = report_help_text();
      } else {
        out.kind = ReportParse::Kind::Version;
        out.text = report_version_text();
      }
      return out;
    case ArgParse::Kind::Done:
      break;
  }
  // Standard output holds one output at most: the view, or the one named "-".
  if ((cli.junit == "-") + (cli.prometheus == "-") + (cli.html == "-") > 1) {
    out.kind = ReportParse::Kind::Error;
    out.text = arg_text::error({"only one of '--junit', '--prometheus' and '--html' can be '-' (standard output)"});
  }
  return out;
}

}  // namespace corvane::report
