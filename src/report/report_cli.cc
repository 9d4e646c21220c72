#include "report/report_cli.h"

#include <fmt/format.h>

#include <algorithm>

#include "text.h"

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

std::string left_column(const Option& o) {
  std::string name = o.short_name != 0 ? fmt::format("-{}, --{}", o.short_name, o.long_name)
                                       : fmt::format("    --{}", o.long_name);
  if (!o.value_name.empty()) name += fmt::format(" <{}>", o.value_name);
  return name;
}

std::string usage_error(const std::string& message) {
  return fmt::format("error: {}\n\nFor more information, try '--help'.\n", message);
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ReportParse parse() {
    for (const auto& a : args_)
      if (!is_valid_utf8(a)) return fail("invalid UTF-8 was detected in one or more arguments");
    bool only_paths = false;
    while (pos_ < args_.size()) {
      const std::string& word = args_[pos_++];
      if (only_paths || word == "-" || !starts_with(word, "-")) {
        out_.cli.paths.push_back(word);
        continue;
      }
      if (word == "--") {
        only_paths = true;
        continue;
      }
      const Option* opt = nullptr;
      std::optional<std::string> attached;
      if (starts_with(word, "--")) {
        std::string body = word.substr(2);
        if (auto eq = body.find('='); eq != std::string::npos) {
          attached = body.substr(eq + 1);
          body.resize(eq);
        }
        for (const auto& o : options())
          if (o.long_name == body) opt = &o;
      } else {
        for (const auto& o : options())
          if (o.short_name != 0 && o.short_name == word[1]) opt = &o;
        if (opt != nullptr && word.size() > 2) attached = word.substr(starts_with(word.substr(2), "=") ? 3 : 2);
      }
      if (opt == nullptr) return fail(fmt::format("unexpected argument '{}' found", word));
      if (opt->value_name.empty() && attached) return fail(fmt::format("unexpected argument '{}' found", word));
      if (opt->id == Id::Help) {
        out_.kind = ReportParse::Kind::Help;
        out_.text = report_help_text();
        return out_;
      }
      if (opt->id == Id::Version) {
        out_.kind = ReportParse::Kind::Version;
        out_.text = report_version_text();
        return out_;
      }
      std::string value;
      if (!opt->value_name.empty()) {
        if (attached) {
          value = *attached;
        } else if (pos_ < args_.size()) {
          value = args_[pos_++];
        } else {
          return fail(fmt::format("a value is required for '--{} <{}>' but none was supplied", opt->long_name,
                                  opt->value_name));
        }
      }
      if (opt->id != Id::Diff && opt->id != Id::History) {
        if (std::find(seen_.begin(), seen_.end(), opt->id) != seen_.end())
          return fail(fmt::format("the argument '--{}' cannot be used multiple times", opt->long_name));
        seen_.push_back(opt->id);
      }
      if (auto e = store(*opt, value); !e.empty()) return fail(e);
    }
    // Standard output holds one output at most: the view, or the one named "-".
    const ReportCli& cli = out_.cli;
    if (out_.kind == ReportParse::Kind::Run && (cli.junit == "-") + (cli.prometheus == "-") + (cli.html == "-") > 1)
      return fail("only one of '--junit', '--prometheus' and '--html' can be '-' (standard output)");
    return out_;
  }

 private:
  ReportParse fail(const std::string& message) {
    out_.kind = ReportParse::Kind::Error;
    out_.text = usage_error(message);
    return out_;
  }

  // An error message, or empty.
  std::string store(const Option& opt, const std::string& value) {
    ReportCli& cli = out_.cli;
    switch (opt.id) {
      case Id::Format:
        if (value != "json" && value != "table")
          return fmt::format("invalid value '{}' for '--format <FORMAT>' [possible values: table, json]", value);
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
          return fmt::format("invalid value '{}' for '--fail-on <LEVEL>' [possible values: never, fail, warn]", value);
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
      case Id::Help:
      case Id::Version:
        break;
    }
    return "";
  }

  const std::vector<std::string>& args_;
  std::size_t pos_ = 0;
  std::vector<Id> seen_;
  ReportParse out_;
};

}  // namespace

std::string report_help_text() {
  std::size_t width = 0;
  for (const auto& o : options()) width = std::max(width, left_column(o).size());
  std::string out = fmt::format(
      "Fleet report over corvane-audit results: matrix, findings, drift, changes, gates\n\n"
      "Usage: {} [OPTIONS] [PATH...]\n\n"
      "Arguments:\n"
      "  [PATH...]  JSON documents, report files, combined remote output or node error records;\n"
      "             a directory stands for its regular files; none or - reads standard input\n\n"
      "Options:\n",
      kProgram);
  for (const auto& o : options()) out += fmt::format("  {:<{}}  {}\n", left_column(o), width, o.help);
  out +=
      "\nExit status:\n"
      "  0  the report was produced\n"
      "  1  the --fail-on gate failed\n"
      "  2  bad input or usage, or an output file that could not be written (none is replaced)\n"
      "  3  the report could not be written to standard output\n";
  return out;
}

std::string report_version_text() { return fmt::format("{} {}\n", kProgram, CORVANE_REPORT_VERSION); }

ReportParse parse_report_cli(const std::vector<std::string>& args) { return Parser(args).parse(); }

}  // namespace corvane::report
